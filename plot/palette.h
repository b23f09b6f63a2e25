// The diverging colour scale shared by the PNG and the terminal map: dark
// blue for the most negative value, near-white for 0, dark red for the most
// positive, with a grey kept apart for NaN.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace wavebox::plot {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool operator==(const Rgb&) const = default;
};

struct PaletteStop {
  double at;  // position on the scale, -1 to 1
  Rgb colour;
};

// Colours between stops are interpolated linearly in RGB.
inline constexpr std::array<PaletteStop, 5> palette_stops{{
    {-1.0, {5, 48, 97}},
    {-0.5, {67, 147, 195}},
    {0.0, {247, 247, 247}},
    {0.5, {214, 96, 77}},
    {1.0, {103, 0, 31}},
}};

inline constexpr Rgb nan_colour{140, 140, 140};

// The colour at `position` on the scale, clamped to -1..1.
Rgb palette_colour(double position);

// "#rrggbb".
std::string hex_colour(Rgb colour);

}  // namespace wavebox::plot
