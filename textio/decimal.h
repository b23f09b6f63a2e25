// Conversion of a list-style number's text to the nearest double.
#pragma once

#include <cstddef>

namespace wavebox::textio {

// Converts a number that has passed the list-style syntax check: a mantissa
// of digits with at most one period, then an optional exponent (a letter
// E, D or Q with an optionally signed integer, or a sign and an integer).
// The result is the decimal value rounded to the nearest double; a value too
// small becomes a subnormal or zero. Returns false for a value too large for
// a double and for characters left over after the exponent. The text is read
// where it stands; nothing is allocated.
bool decimal_to_double(const char* text, std::size_t length, double& result);

}  // namespace wavebox::textio
