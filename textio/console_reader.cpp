// The console reader: line reading by the kind of source, the scanner that
// finds and classifies each value, and its conversion to the receiving item.
#include "textio/console_reader.h"

#include <cmath>
#include <cstring>

#include "runtime/console_events.h"
#include "runtime/diagnostics.h"
#include "textio/connection.h"
#include "textio/decimal.h"
#include "textio/unit_table.h"

namespace wavebox::textio {
namespace {

constexpr char line_feed = '\n';
constexpr char carriage_return = '\r';
constexpr char end_of_input_mark = 0x1A;  // a line of exactly this byte ends the input
constexpr std::size_t value_area_size = 2050;
constexpr std::size_t longest_quoted_value = value_area_size - 1;
constexpr std::size_t disk_read_size = 256;

// How the unit's source hands over its bytes.
enum class ReadMode {
  console,     // a character device: one typed line per read
  disk,        // a regular file on standard input: 256-byte reads, position kept after the line
  byte,        // a pipe or anything else: one byte per read
  named_file,  // the file named by RTE_READ: whole-buffer reads, the rest held
};

ReadMode read_mode(const UnitConnection& unit) {
  if (!unit.standard_handle) return ReadMode::named_file;
  switch (unit.device) {
    case platform::DeviceKind::character:
      return ReadMode::console;
    case platform::DeviceKind::disk:
      return ReadMode::disk;
    case platform::DeviceKind::other:
      break;
  }
  return ReadMode::byte;
}

enum class ValueKind { null, number, logical, quoted, converted_real };

struct Value {
  ValueKind kind = ValueKind::null;
  const char* text = nullptr;  // a number's characters, in the line buffer
  std::size_t length = 0;
  bool truth = false;
  double real = 0.0;  // a number already converted (the first part of a pair)
  bool real_ok = false;
};

// The state of one input statement: the line, the position in it, and what
// the list has given so far. The scanner steps through the line only by
// peek() and next(), which never pass its end.
struct Scanner {
  explicit Scanner(UnitConnection& connection) : unit(connection), mode(read_mode(connection)) {}

  // What peek() gives past the last character of the line: no character.
  static constexpr int line_end = -1;

  UnitConnection& unit;
  ReadMode mode;
  char* value_area = nullptr;
  int repeats_owed = 0;
  Value repeated;
  bool list_ended = false;       // a slash was read
  bool after_value = false;      // a value was taken and no comma has followed it yet
  bool separator_taken = false;  // the value's own scan consumed the comma behind it

  // The line just read, unit.buffer[0, length), is scanned from its start.
  void start_line(std::size_t length) {
    line_length = length;
    position = 0;
  }
  bool at_line_end() const { return position >= line_length; }
  const char* here() const { return unit.buffer + position; }
  // The current character, or line_end.
  int peek() const { return char_at(position); }
  // The character after the current one, or line_end.
  int peek_second() const { return char_at(position + 1); }
  // Steps over the current character; at the line end it stays there.
  void next() {
    if (!at_line_end()) ++position;
  }
  // Steps over the current character when it is `wanted`.
  bool take(int wanted) {
    if (peek() != wanted) return false;
    next();
    return true;
  }
  // Steps over the current character when it belongs to a class.
  bool take_if(bool (*belongs)(int)) {
    if (!belongs(peek())) return false;
    next();
    return true;
  }

 private:
  std::size_t line_length = 0;
  std::size_t position = 0;

  int char_at(std::size_t at) const {
    return at < line_length ? static_cast<unsigned char>(unit.buffer[at]) : line_end;
  }
};

// The one error path: the statement ends through the failure
// exit, which does not come back.
[[noreturn]] void fail(Scanner& scan, StatementFailure failure) {
  fail_statement(scan.unit, failure);
}

// ---- Line reading -------------------------------------------------------

void ensure_buffer(Scanner& scan) {
  UnitConnection& unit = scan.unit;
  if (unit.buffer != nullptr) return;
  unit.buffer = static_cast<char*>(platform::allocate(record_buffer_size));
  if (unit.buffer == nullptr) fail(scan, runtime::code::no_memory);
  unit.buffer_size = record_buffer_size;
}

void grow_buffer(Scanner& scan) {
  UnitConnection& unit = scan.unit;
  const std::size_t doubled = unit.buffer_size * 2;
  void* grown = doubled > unit.buffer_size ? platform::reallocate(unit.buffer, doubled) : nullptr;
  if (grown == nullptr) fail(scan, runtime::code::record_too_long);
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
std::size_t next_read_size(Scanner& scan, Fill& fill) {
  UnitConnection& unit = scan.unit;
  if (scan.mode == ReadMode::disk && fill.came_back_full) {
    // A redirected file is read 256 bytes at a time, so a full read says
    // only that the line goes on, not that the buffer is full. The line's
    // own size doubles, the next read asks for what that added, and the
    // buffer grows only where that read would not fit: doubling the buffer
    // itself for every line longer than 256 bytes would let a file of many
    // such lines, each small, exhaust the memory.
    const std::size_t added = fill.line_size;
    fill.line_size *= 2;
    while (fill.filled + added > unit.buffer_size) grow_buffer(scan);
    return added;
  }
  if (scan.mode != ReadMode::byte && fill.came_back_full) {
    // The buffer doubles, and the next read asks for what that added.
    const std::size_t added = unit.buffer_size;
    grow_buffer(scan);
    return added;
  }
  if (fill.filled == unit.buffer_size) grow_buffer(scan);
  const std::size_t room = unit.buffer_size - fill.filled;
  switch (scan.mode) {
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
std::size_t read_from_source(Scanner& scan, std::size_t filled, std::size_t ask) {
  UnitConnection& unit = scan.unit;
  const platform::Outcome got = platform::read_some(unit.handle, unit.buffer + filled, ask);
  // A terminal that went away ends the run by its hang-up, not by this read.
  if ((!got.ok() || got.value == 0) && unit.device == platform::DeviceKind::character) {
    runtime::give_way_to_hang_up(unit.handle);
  }
  if (!got.ok()) {
    // The end of the file met as a failure is the end of the input, and so
    // is the other end going away from the pipe of standard input.
    if (got.kind == platform::ErrorKind::end_of_input ||
        (got.kind == platform::ErrorKind::broken_pipe && unit.standard_handle)) {
      fail(scan, runtime::code::end_of_file);
    }
    // A read cut short by a console event: the event's own end, on its
    // thread, gets a chance to come first.
    if (got.kind == platform::ErrorKind::aborted) platform::give_up_time_slice();
    unit.os_error = got.native;
    fail(scan, runtime::code::read_error);
  }
  return static_cast<std::size_t>(got.value);
}

// Adds the next read's bytes to the fill; false at the end of the input.
bool read_more(Scanner& scan, Fill& fill) {
  const std::size_t ask = next_read_size(scan, fill);
  const std::size_t count = read_from_source(scan, fill.filled, ask);
  if (count == 0) return false;
  char* const buffer = scan.unit.buffer;
  fill.filled += count;
  fill.last_added = false;
  fill.came_back_full = count == ask;
  if (count < ask && buffer[fill.filled - 1] != line_feed) {
    // A short read without a line end still gives a line.
    buffer[fill.filled++] = line_feed;
    fill.last_added = true;
  }
  return true;
}

// Standard input as a regular file is moved back to stand right after the
// line, by the `read_beyond` bytes read past it.
void seek_back(Scanner& scan, std::size_t read_beyond) {
  if (read_beyond == 0) return;
  const platform::Outcome moved =
      platform::seek_relative(scan.unit.handle, -static_cast<long long>(read_beyond));
  if (!moved.ok()) {
    scan.unit.os_error = moved.native;
    fail(scan, runtime::code::read_error);
  }
}

// The bytes after the line's LF at `lf`: a redirected file gives back those it
// read, any other source holds them for the next line.
void keep_rest(Scanner& scan, std::size_t lf, const Fill& fill) {
  const std::size_t rest = fill.filled > lf + 1 ? fill.filled - (lf + 1) : 0;
  if (rest == 0) return;
  if (scan.mode == ReadMode::disk) {
    seek_back(scan, rest - (fill.last_added ? 1 : 0));
    return;
  }
  UnitConnection& unit = scan.unit;
  unit.held_position = lf + 1;
  unit.held_count = rest;
  unit.held_ends_with_added_lf = fill.last_added;
}

// The line is the buffer up to `lf`, less a CR before it.
void finish_line(Scanner& scan, std::size_t lf, const Fill& fill) {
  keep_rest(scan, lf, fill);
  const char* const buffer = scan.unit.buffer;
  const std::size_t length = lf > 0 && buffer[lf - 1] == carriage_return ? lf - 1 : lf;
  scan.start_line(length);
  if (length == 1 && buffer[0] == end_of_input_mark) fail(scan, runtime::code::end_of_file);
}

const char* find_line_feed(const char* from, std::size_t count) {
  return static_cast<const char*>(std::memchr(from, line_feed, count));
}

// Reads the next line: from the bytes held since the last read first, then
// from the source until an LF comes.
void read_line(Scanner& scan) {
  ensure_buffer(scan);
  Fill fill = take_held_bytes(scan.unit);
  std::size_t searched = 0;  // the bytes already known to hold no LF
  for (;;) {
    const char* const buffer = scan.unit.buffer;
    if (const char* lf = find_line_feed(buffer + searched, fill.filled - searched)) {
      finish_line(scan, static_cast<std::size_t>(lf - buffer), fill);
      return;
    }
    searched = fill.filled;
    if (!read_more(scan, fill)) break;
  }
  // Only byte by byte does the end of the input close a started line.
  if (scan.mode != ReadMode::byte || fill.filled == 0) fail(scan, runtime::code::end_of_file);
  finish_line(scan, fill.filled, fill);
}

// ---- Finding values -----------------------------------------------------

using number_chars::is_digit;
using number_chars::is_exponent_letter;
using number_chars::is_sign;

bool is_blank(int c) {
  return c == ' ' || c == '\t';
}
// A logical value runs to a blank, a separator or the line end; a number
// stops at a repeat count's asterisk too.
bool ends_logical(int c) {
  return c == Scanner::line_end || is_blank(c) || c == ',' || c == '/' || c == ')';
}
bool ends_number(int c) {
  return ends_logical(c) || c == '*';
}
bool is_logical_letter(int c) {
  return c == 'T' || c == 't' || c == 'F' || c == 'f';
}

void skip_blanks(Scanner& scan) {
  while (is_blank(scan.peek())) scan.next();
}

// Skips blanks and whole lines until a character that is not a blank.
void skip_to_next_character(Scanner& scan) {
  for (;;) {
    skip_blanks(scan);
    if (!scan.at_line_end()) return;
    read_line(scan);
  }
}

// The syntax every number must keep; a breach is a syntax error.
bool is_number_syntax(const char* text, std::size_t length) {
  bool digit_seen = false;
  bool period_seen = false;
  bool exponent_seen = false;
  bool after_sign = false;
  for (std::size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (is_digit(c)) {
      digit_seen = true;
    } else if (is_sign(c)) {
      if (after_sign) return false;
    } else if (c == '.') {
      if (period_seen) return false;
      period_seen = true;
    } else if (is_exponent_letter(c)) {
      if (!digit_seen || after_sign || exponent_seen) return false;
      exponent_seen = true;
    } else {
      return false;
    }
    after_sign = is_sign(c);
  }
  return digit_seen && !after_sign;
}

// Scans a number's characters up to its end; returns what ended it (a
// character or line_end).
int scan_number_text(Scanner& scan, Value& value) {
  const char* const start = scan.here();
  while (!ends_number(scan.peek())) scan.next();
  value.kind = ValueKind::number;
  value.text = start;
  value.length = static_cast<std::size_t>(scan.here() - start);
  return scan.peek();
}

void scan_logical(Scanner& scan, Value& value) {
  value.kind = ValueKind::logical;
  const int letter = scan.peek();
  value.truth = letter == 'T' || letter == 't';
  while (!ends_logical(scan.peek())) scan.next();
}

void scan_quoted(Scanner& scan, Value& value) {
  const int quote = scan.peek();
  scan.next();
  std::size_t length = 0;
  for (;;) {
    const int c = scan.peek();
    if (c == Scanner::line_end) {
      read_line(scan);  // the string goes on over the next line
      continue;
    }
    scan.next();
    // A doubled quote stands for one; a single one ends the string.
    if (c == quote && !scan.take(quote)) break;
    if (length == longest_quoted_value) fail(scan, runtime::code::list_syntax_error);
    scan.value_area[length++] = static_cast<char>(c);
  }
  value.kind = ValueKind::quoted;
  value.text = scan.value_area;
  value.length = length;
}

// A sign, digits, optionally a period and digits, optionally an exponent
// letter and digits: the part of a pair whose value is not used.
void skip_pair_number(Scanner& scan) {
  const auto take_digits = [&scan] {
    std::size_t taken = 0;
    while (scan.take_if(is_digit)) ++taken;
    return taken;
  };
  scan.take_if(is_sign);
  std::size_t digits = take_digits();
  if (scan.take('.')) digits += take_digits();
  if (digits == 0) fail(scan, runtime::code::list_syntax_error);
  if (scan.take_if(is_exponent_letter)) take_digits();
}

void expect_in_pair(Scanner& scan, char wanted) {
  skip_to_next_character(scan);
  if (!scan.take(wanted)) fail(scan, runtime::code::list_syntax_error);
}

void scan_pair(Scanner& scan, InputItem::Kind kind, Value& value) {
  scan.next();  // the opening parenthesis
  skip_to_next_character(scan);
  if (scan_number_text(scan, value) == '*' || !is_number_syntax(value.text, value.length)) {
    fail(scan, runtime::code::list_syntax_error);
  }
  if (kind == InputItem::Kind::int32) return;  // the rest is not examined
  // The rest may go on over further lines, which replace the line the number
  // stands in: convert it now, and report a failure only once the whole
  // pair has been scanned.
  value.real_ok = decimal_to_double(value.text, value.length, value.real);
  value.kind = ValueKind::converted_real;
  expect_in_pair(scan, ',');
  skip_to_next_character(scan);
  skip_pair_number(scan);
  expect_in_pair(scan, ')');
}

bool is_int32_text(const char* text, std::size_t length, std::int32_t& out);

// A value after the first non-blank character; `repeat_allowed` is false
// for the value behind a repeat count.
void scan_value(Scanner& scan, InputItem::Kind kind, Value& value, bool repeat_allowed);

void scan_repeat(Scanner& scan, InputItem::Kind kind, Value& count_text, Value& value) {
  std::int32_t count = 0;
  if (count_text.length == 0 || !is_number_syntax(count_text.text, count_text.length)) {
    fail(scan, runtime::code::list_syntax_error);
  }
  if (!is_int32_text(count_text.text, count_text.length, count)) {
    fail(scan, runtime::code::input_conversion_error);
  }
  scan.next();  // the asterisk
  const int after = scan.peek();
  if (after == Scanner::line_end || is_blank(after) || after == ',') {
    // r null values; the separator belongs to them.
    scan.separator_taken = after == ',';
    scan.next();
    value = Value{};
  } else {
    scan_value(scan, kind, value, false);
  }
  scan.repeats_owed = count > 1 ? count - 1 : 0;
  scan.repeated = value;
}

void scan_value(Scanner& scan, InputItem::Kind kind, Value& value, bool repeat_allowed) {
  const int first = scan.peek();
  if (first == '/') {
    scan.next();
    scan.list_ended = true;
    value = Value{};
    return;
  }
  if (first == '\'' || first == '"') return scan_quoted(scan, value);
  if (is_logical_letter(first)) return scan_logical(scan, value);
  if (first == '.' && is_logical_letter(scan.peek_second())) {
    scan.next();
    return scan_logical(scan, value);
  }
  if (first == '(') return scan_pair(scan, kind, value);
  if (first == ')' || first == ',') fail(scan, runtime::code::list_syntax_error);
  if (scan_number_text(scan, value) == '*') {
    if (!repeat_allowed) fail(scan, runtime::code::list_syntax_error);
    Value count_text = value;
    return scan_repeat(scan, kind, count_text, value);
  }
  if (!is_number_syntax(value.text, value.length)) fail(scan, runtime::code::list_syntax_error);
}

// The next value of the list: a null value, the end of the list, or a value
// to convert.
Value next_value(Scanner& scan, InputItem::Kind kind) {
  for (;;) {
    skip_to_next_character(scan);
    if (!scan.take(',')) break;
    // A comma right behind a value only separates; any other is a null value.
    if (!scan.after_value) return Value{};
    scan.after_value = false;
  }
  Value value;
  scan.separator_taken = false;
  scan_value(scan, kind, value, true);
  scan.after_value = !scan.list_ended && !scan.separator_taken;
  return value;
}

// ---- Assignment ---------------------------------------------------------

// An optional sign and decimal digits, within the range of int32.
bool is_int32_text(const char* text, std::size_t length, std::int32_t& out) {
  std::size_t i = 0;
  bool negative = false;
  if (i < length && is_sign(text[i])) negative = text[i++] == '-';
  if (i == length) return false;
  const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
  std::int64_t magnitude = 0;
  for (; i < length; ++i) {
    if (!is_digit(text[i])) return false;
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > limit) return false;
  }
  out = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return true;
}

bool has_integer_form(const char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == '.' || is_exponent_letter(text[i])) return false;
  }
  return true;
}

void assign_int32(Scanner& scan, const Value& value, std::int32_t& target) {
  switch (value.kind) {
    case ValueKind::null:
      return;
    case ValueKind::logical:
      target = value.truth ? -1 : 0;
      return;
    case ValueKind::quoted:
    case ValueKind::converted_real:  // only a real item takes a whole pair
      fail(scan, runtime::code::input_conversion_error);
    case ValueKind::number:
      break;
  }
  if (has_integer_form(value.text, value.length)) {
    if (!is_int32_text(value.text, value.length, target)) {
      fail(scan, runtime::code::input_conversion_error);
    }
    return;
  }
  double real = 0.0;
  if (!decimal_to_double(value.text, value.length, real)) {
    fail(scan, runtime::code::input_conversion_error);
  }
  // Truncated toward zero; a value that no int32 holds is refused rather
  // than wrapped into a different level.
  const double whole = std::trunc(real);
  if (!(whole >= -2147483648.0 && whole <= 2147483647.0)) {
    fail(scan, runtime::code::input_conversion_error);
  }
  target = static_cast<std::int32_t>(whole);
}

void assign_real64(Scanner& scan, const Value& value, double& target) {
  switch (value.kind) {
    case ValueKind::null:
      return;
    case ValueKind::logical:
      target = value.truth ? -1.0 : 0.0;
      return;
    case ValueKind::quoted:
      fail(scan, runtime::code::input_conversion_error);
    case ValueKind::converted_real:
      if (!value.real_ok) fail(scan, runtime::code::input_conversion_error);
      target = value.real;
      return;
    case ValueKind::number:
      break;
  }
  if (!decimal_to_double(value.text, value.length, target)) {
    fail(scan, runtime::code::input_conversion_error);
  }
}

void assign(Scanner& scan, const InputItem& item, const Value& value) {
  if (item.kind == InputItem::Kind::int32) {
    assign_int32(scan, value, *static_cast<std::int32_t*>(item.target));
  } else {
    assign_real64(scan, value, *static_cast<double*>(item.target));
  }
}

// The value area lives for one statement.
struct ValueArea {
  char* bytes = nullptr;
  ~ValueArea() { platform::release(bytes); }
};

}  // namespace

void read_list(std::initializer_list<InputItem> items) {
  UnitConnection& unit = lookup_unit(console_input_unit);
  if (!unit.connected) connect_console_unit(unit);
  Scanner scan(unit);
  // Every statement begins on a new line.
  read_line(scan);
  ValueArea area;
  area.bytes = static_cast<char*>(platform::allocate(value_area_size));
  if (area.bytes == nullptr) fail(scan, runtime::code::no_memory);
  scan.value_area = area.bytes;

  for (const InputItem& item : items) {
    if (scan.list_ended) break;
    if (scan.repeats_owed > 0) {
      --scan.repeats_owed;
      assign(scan, item, scan.repeated);
      continue;
    }
    const Value value = next_value(scan, item.kind);
    assign(scan, item, value);
  }
  release_unit(unit);
}

}  // namespace wavebox::textio
