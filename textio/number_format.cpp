// Integer and real fields: decimal digits, signs and blanks, from the value alone.
#include "textio/number_format.h"

#include <bit>
#include <charconv>
#include <cstring>

namespace wavebox::textio {

void render_int32(std::int32_t value, char (&field)[int32_field_width]) {
  // The magnitude as unsigned, so that the most negative value has one.
  std::uint32_t magnitude =
      value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  int at = int32_field_width;
  do {
    field[--at] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) field[--at] = '-';
  while (at > 0) field[--at] = ' ';
}

namespace {

// Columns of the fixed form that hold the number; the rest are blanks.
constexpr int fixed_text_width = 11;
// Significant digits of the rounded value r that decides the form.
constexpr int deciding_digits = real32_field.digits;

void copy_field(const char (&text)[real32_field_width + 1], char (&field)[real32_field_width]) {
  std::memcpy(field, text, real32_field_width);
}

// Blanks, then the text ending at column `end`, then blanks up to the width.
void place_right_aligned(const char* text, int length, int end, char (&field)[real32_field_width]) {
  std::memset(field, ' ', real32_field_width);
  std::memcpy(field + (end - length), text, static_cast<std::size_t>(length));
}

// The magnitude of a finite non-zero single as a double, built from the bits
// with integer operations only: the widening is exact, and no denormals-are-
// zero or rounding mode of the floating-point unit can reach it.
double exact_magnitude(std::uint32_t biased_exponent, std::uint32_t fraction) {
  // The value is significand * 2^scale.
  std::uint64_t significand = fraction;
  int scale = -149;
  if (biased_exponent != 0) {
    significand |= std::uint64_t{1} << 23;
    scale = static_cast<int>(biased_exponent) - 150;
  }
  const int top = 63 - std::countl_zero(significand);
  const std::uint64_t mantissa = (significand << (52 - top)) & ((std::uint64_t{1} << 52) - 1);
  const auto double_exponent = static_cast<std::uint64_t>(std::int64_t{scale} + top + 1023);
  return std::bit_cast<double>((double_exponent << 52) | mantissa);
}

// The 'e' that to_chars writes between the digits and the exponent.
char* exponent_mark(char* first, const char* last) {
  return static_cast<char*>(std::memchr(first, 'e', static_cast<std::size_t>(last - first)));
}

}  // namespace

void render_real32(std::uint32_t bits, char (&field)[real32_field_width]) {
  const bool negative = (bits >> 31) != 0;
  const std::uint32_t biased_exponent = (bits >> 23) & 0xFFu;
  const std::uint32_t fraction = bits & 0x7FFFFFu;

  // Special values come from the pattern alone: no sign on a NaN or a zero.
  if (biased_exponent == 0xFFu) {
    if (fraction != 0) {
      copy_field(" NaN           ", field);
    } else {
      copy_field(negative ? " -Infinity     " : " Infinity      ", field);
    }
    return;
  }
  if (biased_exponent == 0 && fraction == 0) {
    copy_field("  0.0000000E+00", field);
    return;
  }

  const double magnitude = exact_magnitude(biased_exponent, fraction);
  // to_chars with a precision rounds the exact binary value once, ties to
  // even, so each text below is a single correct rounding of the magnitude.
  char text[32];
  char* const digits = text + 1;
  char* const text_end = text + sizeof text;
  text[0] = '-';
  const char* const first = negative ? text : digits;

  // r: the magnitude to 7 significant digits. Its decimal exponent decides
  // the form: 0.1 <= r < 10^7 exactly when it lies in -1..6.
  const std::to_chars_result rounded = std::to_chars(
      digits, text_end, magnitude, std::chars_format::scientific, deciding_digits - 1);
  const char* const r_exponent_first = exponent_mark(digits, rounded.ptr) + 1;
  int r_exponent = 0;
  std::from_chars(r_exponent_first + (*r_exponent_first == '+' ? 1 : 0), rounded.ptr, r_exponent);

  if (r_exponent >= -1 && r_exponent <= 6) {
    // n digits before the point (none when r < 1), 7 - n after it: the same
    // rounding position as r, so these digits are those of r.
    const int before_point = r_exponent + 1;
    std::to_chars_result fixed = std::to_chars(
        digits, text_end, magnitude, std::chars_format::fixed, deciding_digits - before_point);
    // With no fraction digits the point still ends the number.
    if (before_point == deciding_digits) *fixed.ptr++ = '.';
    place_right_aligned(first, static_cast<int>(fixed.ptr - first), fixed_text_width, field);
    return;
  }

  // Exponent form: 8 significant digits, rounded from the magnitude itself;
  // a carry to 10 moves the exponent up, which to_chars already does.
  const std::to_chars_result scientific =
      std::to_chars(digits, text_end, magnitude, std::chars_format::scientific, deciding_digits);
  *exponent_mark(digits, scientific.ptr) = 'E';
  place_right_aligned(first, static_cast<int>(scientific.ptr - first), real32_field_width, field);
}

}  // namespace wavebox::textio
