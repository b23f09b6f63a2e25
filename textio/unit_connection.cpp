// One unit's connection: its name, the copy of a watched file's bytes, its
// buffers and its reset.
#include "textio/unit_connection.h"

#include <cstring>

namespace wavebox::textio {

// Capacity starts at record_buffer_size and doubles: with 8150 bytes kept, an 82-byte record needs
// 8232, so 8192 becomes 16384.
bool UnitConnection::keep_written(const char* bytes, std::size_t count) {
  if (written_count + count > written_capacity) {
    std::size_t capacity = written_capacity > 0 ? written_capacity : record_buffer_size;
    while (capacity < written_count + count) capacity *= 2;
    // Held in a local so that a failed growth leaves written and its counts as they were.
    void* grown = platform::reallocate(written, capacity);
    if (grown == nullptr) return false;
    written = static_cast<char*>(grown);
    written_capacity = capacity;
  }
  std::memcpy(written + written_count, bytes, count);
  written_count += count;
  return true;
}

// The old name goes first, so text must not view this unit's own name; if allocation fails, the
// name stays empty.
bool UnitConnection::set_name(std::string_view text) {
  release_name();
  // 256 characters still fit short_name with their NUL; 257 need an allocation.
  if (text.size() > max_name_length) {
    void* memory = platform::allocate(text.size() + 1);
    if (memory == nullptr) return false;
    name = static_cast<char*>(memory);
  }
  std::memcpy(name, text.data(), text.size());
  name[text.size()] = '\0';
  name_length = text.size();
  return true;
}

void UnitConnection::release_name() {
  // Only a name outside short_name is owned memory.
  if (name != short_name) platform::release(name);
  name = short_name;
  name_length = 0;
  short_name[0] = '\0';
}

// Leaves busy alone, since discard_connection still holds the unit here, and written_count too, so
// that caller runs release_buffers first.
void UnitConnection::reset(int unit_number) {
  number = unit_number;
  connected = false;
  handle = platform::no_handle;
  standard_handle = false;
  release_name();
  read_only = false;
  scratch = false;
  device = platform::DeviceKind::other;
  identity = {};
  identity_known = false;
  held_position = 0;
  held_count = 0;
  held_ends_with_added_lf = false;
  cut_at_next_write = false;
  watched = false;
  record = OutputRecord{};
  record_in_progress = false;
}

// Zeroed sizes let keep_written start afresh; held_count and held_position are left to the caller.
void UnitConnection::release_buffers() {
  platform::release(buffer);
  buffer = nullptr;
  buffer_size = 0;
  platform::release(written);
  written = nullptr;
  written_count = 0;
  written_capacity = 0;
}

}  // namespace wavebox::textio
