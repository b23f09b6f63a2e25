// Rendering of numeric items into their fixed-width list-style fields: pure
// functions of the value, writing into the caller's buffer.
#pragma once

#include <cstdint>

namespace wavebox::textio {

inline constexpr int int32_field_width = 12;
inline constexpr int real32_field_width = 15;

// The 12-character field of a signed 32-bit integer, right-aligned.
void render_int32(std::int32_t value, char (&field)[int32_field_width]);

}  // namespace wavebox::textio
