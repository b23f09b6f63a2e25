// Decimal text to double, correctly rounded: sign, mantissa and exponent are
// read where the text stands, the value is placed against the doubles'
// range, and its significant digits go to the library's exact conversion.
#include "textio/decimal.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <version>

#include "textio/number_chars.h"

namespace wavebox::textio {
namespace {

using number_chars::is_digit;
using number_chars::is_exponent_letter;

// The number's characters, read front to back.
struct Cursor {
  const char* at;
  const char* end;

  bool done() const { return at == end; }
  // The current character, or end_mark after the last one.
  int peek() const { return done() ? end_mark : static_cast<unsigned char>(*at); }
  void next() {
    if (!done()) ++at;
  }
  bool take(char wanted) {
    if (peek() != static_cast<unsigned char>(wanted)) return false;
    next();
    return true;
  }

  static constexpr int end_mark = -1;
};

enum class Sign { none, plus, minus };

Sign take_sign(Cursor& text) {
  if (text.take('-')) return Sign::minus;
  if (text.take('+')) return Sign::plus;
  return Sign::none;
}

// Where a value stands against the doubles, judged by its decimal magnitude.
enum class Range { finite, too_large, zero };

// The significant digits of the mantissa, from the first nonzero digit to the
// last, left in the caller's text (a period may stand among them).
struct Mantissa {
  const char* first = nullptr;
  std::size_t count = 0;         // 0 for a mantissa of zeros
  std::int64_t point_shift = 0;  // value = digits as an integer x 10^point_shift
};

Mantissa scan_mantissa(Cursor& text) {
  Mantissa mantissa;
  bool after_point = false;
  std::size_t since_first = 0;  // digits from the first significant one on
  for (;; text.next()) {
    const int c = text.peek();
    if (c == '.' && !after_point) {
      after_point = true;
      continue;
    }
    if (!is_digit(c)) break;
    if (after_point) --mantissa.point_shift;
    if (since_first == 0 && c == '0') continue;  // a leading zero
    if (since_first++ == 0) mantissa.first = text.at;
    if (c != '0') mantissa.count = since_first;
  }
  // Zeros after the last significant digit move into the scale.
  mantissa.point_shift += static_cast<std::int64_t>(since_first - mantissa.count);
  return mantissa;
}

// An exponent with more than this many digits after its leading zeros is out
// of range.
constexpr std::size_t max_exponent_digits = 6;

struct Exponent {
  std::int64_t value = 0;
  Range range = Range::finite;
};

// A letter and an optionally signed integer (none stands for 0), or a sign
// and an integer; nothing at all stands for 0 too. False when malformed.
bool scan_exponent(Cursor& text, Exponent& exponent) {
  if (text.done()) return true;
  Sign sign = Sign::none;
  if (is_exponent_letter(text.peek())) {
    text.next();
    sign = take_sign(text);
  } else {
    sign = take_sign(text);
    if (sign == Sign::none) return false;
  }
  std::size_t significant = 0;
  bool any_digit = false;
  for (; is_digit(text.peek()); text.next()) {
    const int digit = text.peek() - '0';
    any_digit = true;
    if (significant == 0 && digit == 0) continue;  // leading zeros do not count
    if (++significant <= max_exponent_digits) exponent.value = exponent.value * 10 + digit;
  }
  if (sign != Sign::none && !any_digit) return false;  // a sign wants its digits
  if (significant > max_exponent_digits) {
    exponent.range = sign == Sign::minus ? Range::zero : Range::too_large;
  }
  if (sign == Sign::minus) exponent.value = -exponent.value;
  return true;
}

// Beyond these decimal magnitudes every double is infinite or zero.
constexpr std::int64_t overflow_magnitude = 310;
constexpr std::int64_t underflow_magnitude = -400;

// The decimal magnitude of digits x 10^scale: the power of ten of its first
// significant digit.
std::int64_t magnitude_of(const Mantissa& mantissa, std::int64_t scale) {
  return static_cast<std::int64_t>(mantissa.count) - 1 + scale;
}

Range range_of(const Mantissa& mantissa, const Exponent& exponent) {
  if (exponent.range != Range::finite) return exponent.range;
  if (mantissa.count == 0) return Range::zero;
  const std::int64_t magnitude = magnitude_of(mantissa, mantissa.point_shift + exponent.value);
  if (magnitude > overflow_magnitude) return Range::too_large;
  if (magnitude < underflow_magnitude) return Range::zero;
  return Range::finite;
}

// No halfway point between two doubles has more significant digits than
// this, so digits beyond it only tell whether the value lies above the
// digits kept: one nonzero digit after them says so exactly.
constexpr std::size_t kept_digits = 768;

// The nearest double to digits x 10^scale, for a value within the range
// checked above; false when it rounds to infinity.
bool nearest_double(const Mantissa& mantissa, std::int64_t scale, double& value) {
  // Digits, the sticky digit, 'e', an int64 and room for a NUL.
  char text[kept_digits + 1 + 1 + 20 + 1];
  std::size_t length = 0;
  const std::size_t copied = mantissa.count < kept_digits ? mantissa.count : kept_digits;
  for (const char* from = mantissa.first; length < copied; ++from) {
    if (*from != '.') text[length++] = *from;
  }
  std::int64_t written_scale = scale;
  if (mantissa.count > kept_digits) {
    // The last significant digit is nonzero and lies among those dropped.
    text[length++] = '1';
    written_scale += static_cast<std::int64_t>(mantissa.count - length);
  }
  text[length++] = 'e';
  const auto written = std::to_chars(text + length, text + sizeof text, written_scale);
#if defined(__cpp_lib_to_chars)
  const auto converted = std::from_chars(text, written.ptr, value);
  const bool out_of_range = converted.ec == std::errc::result_out_of_range;
  if (!out_of_range && converted.ec != std::errc()) return false;
#else
  // A C++ library without from_chars for doubles (WebAssembly's libc++):
  // the C library's strtod, which rounds to nearest as well. The digits are
  // not all zero, so an infinity or a zero is a result out of range.
  *written.ptr = '\0';
  char* end = nullptr;
  const double parsed = std::strtod(text, &end);
  if (end != written.ptr) return false;
  const bool out_of_range = std::isinf(parsed) || parsed == 0.0;
  if (!out_of_range) value = parsed;
#endif
  if (out_of_range) {
    // The library reports both directions alike: the magnitude tells which.
    if (magnitude_of(mantissa, scale) > 0) return false;
    value = 0.0;
  }
  return true;
}

}  // namespace

bool decimal_to_double(const char* text, std::size_t length, double& result) {
  Cursor cursor{text, text + length};
  const bool negative = take_sign(cursor) == Sign::minus;
  const Mantissa mantissa = scan_mantissa(cursor);
  Exponent exponent;
  if (!scan_exponent(cursor, exponent) || !cursor.done()) return false;

  double value = 0.0;
  switch (range_of(mantissa, exponent)) {
    case Range::too_large:
      return false;
    case Range::zero:
      break;
    case Range::finite:
      if (!nearest_double(mantissa, mantissa.point_shift + exponent.value, value)) return false;
      break;
  }
  result = negative ? -value : value;
  return true;
}

}  // namespace wavebox::textio
