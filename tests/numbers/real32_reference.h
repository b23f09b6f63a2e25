// Reference real fields from glibc's printf, shared by the property test and the full-range run.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace wavebox::testing {

inline constexpr std::size_t real32_width = 15;
using Real32Field = std::array<char, real32_width>;

namespace detail {

inline Real32Field literal_field(const char (&text)[real32_width + 1]) {
  Real32Field field;
  std::memcpy(field.data(), text, real32_width);
  return field;
}

inline Real32Field right_aligned(const char* text, int length, std::size_t end) {
  Real32Field field;
  field.fill(' ');
  const auto count = static_cast<std::size_t>(length);
  if (count <= end) std::memcpy(field.data() + (end - count), text, count);
  return field;
}

}  // namespace detail

// glibc prints the exact binary value of a double, rounded once, ties to even
// in round-to-nearest mode; a single widens to a double without change. The
// form is chosen by comparing the 7-digit value read back as a number.
inline Real32Field reference_real32_field(std::uint32_t bits) {
  const double value = std::bit_cast<float>(bits);
  if (std::isnan(value)) return detail::literal_field(" NaN           ");
  if (std::isinf(value)) {
    return detail::literal_field(value > 0 ? " Infinity      " : " -Infinity     ");
  }
  if (value == 0) return detail::literal_field("  0.0000000E+00");

  const double magnitude = std::fabs(value);
  const char* const sign = std::signbit(value) ? "-" : "";
  char seven_digits[32];
  std::snprintf(seven_digits, sizeof seven_digits, "%.6e", magnitude);
  const double r = std::strtod(seven_digits, nullptr);

  char text[64];
  if (r >= 0.1 && r < 1e7) {
    int before_point = 0;
    for (double power = 1; before_point < 7 && r >= power; power *= 10) ++before_point;
    // '#' keeps the point when no fraction digits follow it.
    const int length =
        std::snprintf(text, sizeof text, "%s%#.*f", sign, 7 - before_point, magnitude);
    return detail::right_aligned(text, length, 11);
  }
  const int length = std::snprintf(text, sizeof text, "%s%.7E", sign, magnitude);
  return detail::right_aligned(text, length, real32_width);
}

}  // namespace wavebox::testing
