// Rendering of numeric items into their fixed-width list-style fields: pure
// functions of the value, writing into the caller's buffer.
#pragma once

#include <cstdint>

namespace wavebox::textio {

// The list-style field of one item kind: its width, which is also the
// columns it takes in the record, and the significant digits it shows.
struct ListFieldSpec {
  int width;
  int digits;  // for a single, in fixed form; the exponent form shows one more
};
inline constexpr ListFieldSpec int32_field{12, 1};  // every digit, at least one
inline constexpr ListFieldSpec real32_field{15, 7};

inline constexpr int int32_field_width = int32_field.width;
inline constexpr int real32_field_width = real32_field.width;

// The 12-character field of a signed 32-bit integer, right-aligned.
void render_int32(std::int32_t value, char (&field)[int32_field_width]);

// The 15-character field of an IEEE single given by its bit pattern: the
// special values by name, otherwise 7 significant digits in fixed form for
// magnitudes that round to [0.1, 10^7) and 8 in exponent form for the rest.
void render_real32(std::uint32_t bits, char (&field)[real32_field_width]);

}  // namespace wavebox::textio
