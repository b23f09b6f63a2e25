// The character classes of a list-style number, shared by the console
// reader's scanner and the decimal conversion.
#pragma once

namespace wavebox::textio {

// The characters a number is made of. Each takes an int so that the
// scanner's end-of-line mark, which is no character, simply fails them all.
namespace number_chars {

constexpr bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
constexpr bool is_sign(int c) {
  return c == '+' || c == '-';
}
constexpr bool is_exponent_letter(int c) {
  return c == 'E' || c == 'e' || c == 'D' || c == 'd' || c == 'Q' || c == 'q';
}

}  // namespace number_chars

}  // namespace wavebox::textio
