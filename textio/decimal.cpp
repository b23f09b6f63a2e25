// Decimal text to double, correctly rounded: the digits are normalised and
// handed to the library's exact conversion.
#include "textio/decimal.h"

#include <charconv>
#include <cstdint>
#include <string>

namespace wavebox::textio {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_sign(char c) {
  return c == '+' || c == '-';
}
bool is_exponent_letter(char c) {
  return c == 'E' || c == 'e' || c == 'D' || c == 'd' || c == 'Q' || c == 'q';
}

// An exponent with more than this many digits after its leading zeros is out
// of range.
constexpr std::size_t max_exponent_digits = 6;

// Beyond these decimal magnitudes every double is infinite or zero.
constexpr std::int64_t overflow_magnitude = 310;
constexpr std::int64_t underflow_magnitude = -400;

enum class Exponent { in_range, too_large, too_small };

}  // namespace

bool decimal_to_double(const char* text, std::size_t length, double& result) {
  std::size_t i = 0;
  bool negative = false;
  if (i < length && is_sign(text[i])) negative = text[i++] == '-';

  // Mantissa: the significant digits, and where the point stands among them.
  std::string digits;
  std::int64_t point_shift = 0;  // value = digits x 10^(point_shift + exponent)
  bool after_point = false;
  for (; i < length; ++i) {
    const char c = text[i];
    if (c == '.' && !after_point) {
      after_point = true;
    } else if (is_digit(c)) {
      if (after_point) --point_shift;
      if (!digits.empty() || c != '0') digits.push_back(c);
    } else {
      break;
    }
  }

  // Exponent: a letter and an optionally signed integer (none stands for 0),
  // or a sign and an integer.
  std::int64_t exponent = 0;
  Exponent range = Exponent::in_range;
  if (i < length) {
    bool exponent_negative = false;
    bool need_digit = false;
    if (is_exponent_letter(text[i])) {
      ++i;
      if (i < length && is_sign(text[i])) {
        exponent_negative = text[i++] == '-';
        need_digit = true;
      }
    } else if (is_sign(text[i])) {
      exponent_negative = text[i++] == '-';
      need_digit = true;
    } else {
      return false;
    }
    std::size_t significant = 0;
    bool any_digit = false;
    for (; i < length && is_digit(text[i]); ++i) {
      any_digit = true;
      if (significant == 0 && text[i] == '0') continue;  // leading zeros do not count
      if (++significant <= max_exponent_digits) exponent = exponent * 10 + (text[i] - '0');
    }
    if (need_digit && !any_digit) return false;
    if (significant > max_exponent_digits) {
      range = exponent_negative ? Exponent::too_small : Exponent::too_large;
    }
    if (exponent_negative) exponent = -exponent;
  }
  if (i != length) return false;  // characters left over after the exponent

  const double zero = negative ? -0.0 : 0.0;
  if (range == Exponent::too_large) return false;
  if (digits.empty() || range == Exponent::too_small) {
    result = zero;
    return true;
  }
  while (digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
    ++point_shift;
  }
  const std::int64_t scale = point_shift + exponent;
  const auto magnitude = static_cast<std::int64_t>(digits.size()) - 1 + scale;
  if (magnitude > overflow_magnitude) return false;
  if (magnitude < underflow_magnitude) {
    result = zero;
    return true;
  }
  digits.push_back('e');
  digits += std::to_string(scale);
  double value = 0.0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  (void)end;
  if (error == std::errc::result_out_of_range) {
    // The library reports both directions alike: the magnitude tells which.
    if (magnitude > 0) return false;
    value = 0.0;
  } else if (error != std::errc()) {
    return false;
  }
  result = negative ? -value : value;
  return true;
}

}  // namespace wavebox::textio
