// The unit table: a fixed pool of connections, claimed on first use and
// published so that the console-event thread can walk it without locks.
#include "textio/unit_table.h"

#include <algorithm>
#include <cstring>

#include "runtime/diagnostics.h"
#include "runtime/exception_context.h"
#include "runtime/termination.h"

namespace wavebox::textio {
namespace {

// A fixed pool: claiming a unit never allocates.
constexpr int pool_size = max_units;
constinit UnitConnection pool[pool_size];
std::atomic<bool> claimed[pool_size];
std::atomic<int> held_at_finish{0};
// The unit this thread has taken for its statement: a console signal's
// handler that interrupts the statement finds it here.
thread_local const UnitConnection* taken_here = nullptr;

// How long the finish routine gives a statement on a disk file to end.
constexpr int statement_patience_ms = 2000;

// Takes a unit that a statement on another thread holds, once that
// statement has ended; false if it has not ended in time.
bool take_after_its_statement(UnitConnection& unit) {
  for (int waited = 0; waited < statement_patience_ms; ++waited) {
    platform::sleep_milliseconds(1);
    bool expected = false;
    if (unit.busy.compare_exchange_strong(expected, true)) return true;
  }
  return false;
}

void reset_connection(UnitConnection& unit, int number) {
  unit.number = number;
  unit.connected = false;
  unit.handle = platform::no_handle;
  unit.standard_handle = false;
  unit.release_name();
  unit.read_only = false;
  unit.scratch = false;
  unit.device = platform::DeviceKind::other;
  unit.identity = {};
  unit.identity_known = false;
  unit.held_position = 0;
  unit.held_count = 0;
  unit.held_ends_with_added_lf = false;
  unit.cut_at_next_write = false;
  unit.watched = false;
  unit.record = OutputRecord{};
  unit.record_in_progress = false;
}

void release_buffer(UnitConnection& unit) {
  platform::release(unit.buffer);
  unit.buffer = nullptr;
  unit.buffer_size = 0;
  platform::release(unit.written);
  unit.written = nullptr;
  unit.written_count = 0;
  unit.written_capacity = 0;
}

}  // namespace

bool UnitConnection::keep_written(const char* bytes, std::size_t count) {
  if (written_count + count > written_capacity) {
    std::size_t capacity = written_capacity > 0 ? written_capacity : record_buffer_size;
    while (capacity < written_count + count) capacity *= 2;
    void* grown = platform::reallocate(written, capacity);
    if (grown == nullptr) return false;
    written = static_cast<char*>(grown);
    written_capacity = capacity;
  }
  std::memcpy(written + written_count, bytes, count);
  written_count += count;
  return true;
}

bool UnitConnection::set_name(std::string_view text) {
  release_name();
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
  if (name != short_name) platform::release(name);
  name = short_name;
  name_length = 0;
  short_name[0] = '\0';
}

UnitConnection* find_unit(int number) {
  for (int i = 0; i < pool_size; ++i) {
    if (claimed[i].load(std::memory_order_acquire) && pool[i].number == number) return &pool[i];
  }
  return nullptr;
}

bool file_held_by_another_unit(const UnitConnection& unit, const platform::FileIdentity& identity) {
  for (int i = 0; i < pool_size; ++i) {
    const UnitConnection& other = pool[i];
    if (!claimed[i].load(std::memory_order_acquire) || &other == &unit) continue;
    if (!other.connected || other.standard_handle) continue;
    // A handle that could not tell its file at the connect is asked now.
    platform::FileIdentity held = other.identity;
    if (!other.identity_known && !platform::describe(other.handle, &held, nullptr).ok()) continue;
    if (held == identity) return true;
  }
  return false;
}

int units_in_order(UnitConnection* (&out)[max_units]) {
  int count = 0;
  for (int i = 0; i < pool_size; ++i) {
    if (claimed[i].load(std::memory_order_acquire)) out[count++] = &pool[i];
  }
  std::sort(out, out + count,
            [](const UnitConnection* a, const UnitConnection* b) { return a->number < b->number; });
  return count;
}

UnitConnection& lookup_unit(int number) {
  // Once the finish routine has begun (on the console-event thread), no
  // statement may start: the process ends in a moment, and a new connect
  // could empty the result file first.
  if (runtime::exiting()) {
    held_at_finish.fetch_add(1);
    while (runtime::exiting()) platform::give_up_time_slice();
    held_at_finish.fetch_sub(1);
  }
  UnitConnection* unit = find_unit(number);
  if (unit == nullptr) {
    for (int i = 0; i < pool_size && unit == nullptr; ++i) {
      if (!claimed[i].load(std::memory_order_relaxed)) {
        reset_connection(pool[i], number);
        claimed[i].store(true, std::memory_order_release);
        unit = &pool[i];
      }
    }
    if (unit == nullptr) runtime::issue_diagnostic(runtime::code::no_memory);
  }
  // The finish routine may hold the unit while it closes it on the
  // console-event thread; the process ends right after, so wait for that.
  taken_here = unit;  // before it is taken, so that a handler never waits for its own thread
  while (unit->busy.exchange(true, std::memory_order_acq_rel)) platform::give_up_time_slice();
  return *unit;
}

void release_unit(UnitConnection& unit) {
  unit.busy.store(false, std::memory_order_release);
  if (taken_here == &unit) taken_here = nullptr;
}

void discard_connection(UnitConnection& unit) {
  if (!unit.standard_handle && unit.handle != platform::no_handle) {
    platform::close_file(unit.handle);
  }
  release_buffer(unit);
  reset_connection(unit, unit.number);
  release_unit(unit);
}

void close_unit(UnitConnection& unit) {
  if (!unit.connected) return;
  if (unit.standard_handle) {
    // Bytes read past the last line stay readable for whoever reads the
    // stream next; a stream that cannot seek has lost them already.
    const std::size_t real = unit.held_count - (unit.held_ends_with_added_lf ? 1 : 0);
    if (real > 0) platform::seek_relative(unit.handle, -static_cast<long long>(real));
  } else {
    const platform::Outcome closed = platform::close_file(unit.handle);
    if (!closed.ok()) {
      unit.connected = false;
      unit.handle = platform::no_handle;
      runtime::issue_diagnostic(runtime::code::close_error, unit.number, unit.name);
    }
  }
  // A processor exception or a console signal may have struck inside the
  // allocator: its buffer is then left to the process exit.
  if (!runtime::ending_in_signal_context()) release_buffer(unit);
  unit.held_count = 0;
  unit.held_position = 0;
  unit.held_ends_with_added_lf = false;
  unit.connected = false;
  unit.handle = platform::no_handle;
  unit.read_only = false;
  unit.scratch = false;
  unit.cut_at_next_write = false;
  unit.watched = false;
}

void close_all_units() {
  UnitConnection* units[max_units];
  const int count = units_in_order(units);
  for (int i = 0; i < count; ++i) {
    UnitConnection& unit = *units[i];
    if (!unit.connected) continue;
    // A unit inside a statement on another thread is passed over, but for
    // a disk file, whose statement ends in a moment: it is closed once that
    // statement has ended, so that the process exit never cuts a record in
    // the middle of its write. The statement that follows waits in
    // lookup_unit for the exit.
    bool expected = false;
    if (!unit.busy.compare_exchange_strong(expected, true) &&
        (unit.device != platform::DeviceKind::disk || taken_here == &unit ||
         !take_after_its_statement(unit))) {
      continue;
    }
    close_unit(unit);
    unit.busy.store(false);
  }
}

int statements_held_at_finish() {
  return held_at_finish.load();
}

void reset_units() {
  for (int i = 0; i < pool_size; ++i) {
    if (claimed[i].load()) release_buffer(pool[i]);
    pool[i].busy.store(false);
    claimed[i].store(false);
  }
}

}  // namespace wavebox::textio
