// Reading whole lines for the console input unit, by the kind of its source.
#include "textio/line_reader.h"

#include <cstring>

#include "runtime/console_events.h"
#include "runtime/diagnostic_codes.h"

namespace wavebox::textio {
namespace {

constexpr char line_feed = '\n';
constexpr char carriage_return = '\r';
constexpr char end_of_input_mark = 0x1A;  // a line of exactly this byte ends the input
constexpr std::size_t disk_read_size = 256;

ReadMode read_mode(const UnitConnection& unit) {
  if (!unit.standard_handle) return ReadMode::named_file;
  switch (unit.device) {
    case platform::DeviceKind::character:
      return ReadMode::console;
    case platform::DeviceKind::disk:
      return ReadMode::disk;
    case platform::DeviceKind::block:
    case platform::DeviceKind::other:
      break;
  }
  return ReadMode::byte;
}

// One line's reading: the unit, how its source reads, and the line found.
struct Reading {
  UnitConnection& unit;
  ReadMode mode;
  std::string_view line;
};

// Only a disk file has a last line that may end without a line end: the
// read that reaches its end comes back short. Any other source (a terminal,
// a pipe, a FIFO, a socket) hands over what has arrived so far, a key press
// or a writer's part of a line, and the line goes on until its LF or the
// end of the input, whatever its mode of reading.
bool short_read_ends_line(const Reading& reading) {
  return reading.unit.device == platform::DeviceKind::disk;
}

[[noreturn]] void fail(Reading& reading, StatementFailure failure) {
  fail_statement(reading.unit, failure);
}

void ensure_buffer(Reading& reading) {
  UnitConnection& unit = reading.unit;
  if (unit.buffer != nullptr) return;
  unit.buffer = static_cast<char*>(platform::allocate(record_buffer_size));
  if (unit.buffer == nullptr) fail(reading, runtime::code::no_memory);
  unit.buffer_size = record_buffer_size;
}

void grow_buffer(Reading& reading) {
  UnitConnection& unit = reading.unit;
  const std::size_t doubled = unit.buffer_size * 2;
  void* grown = doubled > unit.buffer_size ? platform::reallocate(unit.buffer, doubled) : nullptr;
  if (grown == nullptr) fail(reading, runtime::code::record_too_long);
  unit.buffer = static_cast<char*>(grown);
  unit.buffer_size = doubled;
}

// The bytes gathered in the buffer towards the next line.
struct Fill {
  std::size_t filled = 0;
  bool last_added = false;      // the last byte is an LF placed by the reader, not read
  bool came_back_full = false;  // the last read gave all it was asked for
  // A redirected file's reads are doubled from this line's own start, not
  // from the buffer's size (see next_read_size).
  std::size_t line_size = record_buffer_size;
};

// The bytes held from the last read move to the front of the buffer.
Fill take_held_bytes(UnitConnection& unit) {
  Fill fill;
  if (unit.held_count == 0) return fill;
  std::memmove(unit.buffer, unit.buffer + unit.held_position, unit.held_count);
  fill.filled = unit.held_count;
  fill.last_added = unit.held_ends_with_added_lf;
  unit.held_count = 0;
  unit.held_position = 0;
  unit.held_ends_with_added_lf = false;
  return fill;
}

// How many bytes the next read asks for; the buffer grows first where needed.
std::size_t next_read_size(Reading& reading, Fill& fill) {
  UnitConnection& unit = reading.unit;
  if (reading.mode == ReadMode::disk && fill.came_back_full) {
    // A redirected file is read 256 bytes at a time, so a full read says
    // only that the line goes on, not that the buffer is full. The line's
    // own size doubles, the next read asks for what that added, and the
    // buffer grows only where that read would not fit: doubling the buffer
    // itself for every line longer than 256 bytes would let a file of many
    // such lines, each small, exhaust the memory.
    const std::size_t added = fill.line_size;
    fill.line_size *= 2;
    while (fill.filled + added > unit.buffer_size) grow_buffer(reading);
    return added;
  }
  if (reading.mode != ReadMode::byte && fill.came_back_full) {
    // The buffer doubles, and the next read asks for what that added.
    const std::size_t added = unit.buffer_size;
    grow_buffer(reading);
    return added;
  }
  if (fill.filled == unit.buffer_size) grow_buffer(reading);
  const std::size_t room = unit.buffer_size - fill.filled;
  switch (reading.mode) {
    case ReadMode::byte:
      return 1;
    case ReadMode::disk:
      return room < disk_read_size ? room : disk_read_size;
    case ReadMode::console:
    case ReadMode::named_file:
      break;
  }
  return room;
}

// One read from the source into the buffer at `filled`; 0 at the end of the
// input. A failed read ends the statement.
std::size_t read_from_source(Reading& reading, std::size_t filled, std::size_t ask) {
  UnitConnection& unit = reading.unit;
  const platform::Outcome got = platform::read_some(unit.handle, unit.buffer + filled, ask);
  // A terminal that went away ends the run by its hang-up, not by this read.
  if ((!got.ok() || got.count() == 0) && unit.device == platform::DeviceKind::character) {
    runtime::give_way_to_hang_up(unit.handle);
  }
  if (!got.ok()) {
    // The end of the file met as a failure is the end of the input, and so
    // is the other end going away from the pipe of standard input.
    if (got.kind == platform::ErrorKind::end_of_input ||
        (got.kind == platform::ErrorKind::broken_pipe && unit.standard_handle)) {
      fail(reading, runtime::code::end_of_file);
    }
    // A read cut short by a console event: the event's own end, on its
    // thread, gets a chance to come first.
    if (got.kind == platform::ErrorKind::aborted) platform::give_up_time_slice();
    fail(reading, {runtime::code::read_error, got.native});
  }
  return static_cast<std::size_t>(got.count());
}

// Adds the next read's bytes to the fill; false at the end of the input.
bool read_more(Reading& reading, Fill& fill) {
  const std::size_t ask = next_read_size(reading, fill);
  const std::size_t count = read_from_source(reading, fill.filled, ask);
  if (count == 0) return false;
  char* const buffer = reading.unit.buffer;
  fill.filled += count;
  fill.last_added = false;
  fill.came_back_full = count == ask;
  if (count < ask && buffer[fill.filled - 1] != line_feed && short_read_ends_line(reading)) {
    // A disk file's short read without a line end still gives a line.
    buffer[fill.filled++] = line_feed;
    fill.last_added = true;
  }
  return true;
}

// Standard input as a regular file is moved back to stand right after the
// line, by the `read_beyond` bytes read past it.
void seek_back(Reading& reading, std::size_t read_beyond) {
  if (read_beyond == 0) return;
  const platform::Outcome moved =
      platform::seek_relative(reading.unit.handle, -static_cast<long long>(read_beyond));
  if (!moved.ok()) {
    fail(reading, {runtime::code::read_error, moved.native});
  }
}

// The bytes after the line's LF at `lf`: a redirected file gives back those it
// read, any other source holds them for the next line.
void keep_rest(Reading& reading, std::size_t lf, const Fill& fill) {
  const std::size_t rest = fill.filled > lf + 1 ? fill.filled - (lf + 1) : 0;
  if (rest == 0) return;
  if (reading.mode == ReadMode::disk) {
    seek_back(reading, rest - (fill.last_added ? 1 : 0));
    return;
  }
  UnitConnection& unit = reading.unit;
  unit.held_position = lf + 1;
  unit.held_count = rest;
  unit.held_ends_with_added_lf = fill.last_added;
}

// The line is the buffer up to `lf`, less a CR before it.
void finish_line(Reading& reading, std::size_t lf, const Fill& fill) {
  keep_rest(reading, lf, fill);
  const char* const buffer = reading.unit.buffer;
  const std::size_t length = lf > 0 && buffer[lf - 1] == carriage_return ? lf - 1 : lf;
  reading.line = {buffer, length};
  if (length == 1 && buffer[0] == end_of_input_mark) fail(reading, runtime::code::end_of_file);
}

const char* find_line_feed(const char* from, std::size_t count) {
  return static_cast<const char*>(std::memchr(from, line_feed, count));
}

// Reads the next line: from the bytes held since the last read first, then
// from the source until an LF comes.
void read_line(Reading& reading) {
  ensure_buffer(reading);
  Fill fill = take_held_bytes(reading.unit);
  std::size_t searched = 0;  // the bytes already known to hold no LF
  for (;;) {
    const char* const buffer = reading.unit.buffer;
    if (const char* lf = find_line_feed(buffer + searched, fill.filled - searched)) {
      finish_line(reading, static_cast<std::size_t>(lf - buffer), fill);
      return;
    }
    searched = fill.filled;
    if (!read_more(reading, fill)) break;
  }
  // The end of the input closes a started line, except on a disk file,
  // whose last line has ended by its short read if at all.
  if (fill.filled == 0 || short_read_ends_line(reading)) fail(reading, runtime::code::end_of_file);
  finish_line(reading, fill.filled, fill);
}
}  // namespace

LineReader::LineReader(UnitConnection& unit) : unit_(unit), mode_(read_mode(unit)) {}

std::string_view LineReader::next_line() {
  Reading reading{unit_, mode_, {}};
  read_line(reading);
  return reading.line;
}

void LineReader::fail(StatementFailure failure) {
  fail_statement(unit_, failure);
}

}  // namespace wavebox::textio
