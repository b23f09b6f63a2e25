// The scanner of list-style input: the values of one statement, found by the
// free-form entry rules in the lines a LineSource gives, and their
// conversion to the receiving items.
#include "textio/list_scanner.h"

#include <cmath>
#include <cstdint>

#include "runtime/diagnostic_codes.h"
#include "textio/decimal.h"
#include "textio/number_chars.h"

namespace wavebox::textio {
namespace {

constexpr std::size_t longest_quoted_value = value_area_size - 1;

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
  Scanner(LineSource& source, char* area) : lines(source), value_area(area) {}

  // What peek() gives past the last character of the line: no character.
  static constexpr int line_end = -1;

  LineSource& lines;
  char* value_area;
  int repeats_owed = 0;
  Value repeated;
  bool list_ended = false;       // a slash was read
  bool after_value = false;      // a value was taken and no comma has followed it yet
  bool separator_taken = false;  // the value's own scan consumed the comma behind it

  // The line is scanned from its start.
  void start_line(std::string_view text) {
    line = text;
    position = 0;
  }
  // The next line of the statement.
  void next_line() { start_line(lines.next_line()); }
  bool at_line_end() const { return position >= line.size(); }
  const char* here() const { return line.data() + position; }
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
  std::string_view line;
  std::size_t position = 0;

  int char_at(std::size_t at) const {
    return at < line.size() ? static_cast<unsigned char>(line[at]) : line_end;
  }
};

// The one error path: the statement ends through the source, which does not
// come back.
[[noreturn]] void fail(Scanner& scan, StatementFailure failure) {
  scan.lines.fail(failure);
  __builtin_unreachable();  // a source's fail() never returns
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
    scan.next_line();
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
      scan.next_line();  // the string goes on over the next line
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

}  // namespace

void scan_list(LineSource& lines, std::string_view first_line, std::span<const InputItem> items,
               char* value_area) {
  Scanner scan(lines, value_area);
  scan.start_line(first_line);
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
}

}  // namespace wavebox::textio
