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

}  // namespace wavebox::plot

// The stops, colours between them interpolated linearly in RGB, and the
// grey for NaN: palette_stops and nan_colour, written from plot/palette.txt,
// which the web page's heat maps share.
#include "plot/palette_table.h"

namespace wavebox::plot {

// The colour at `position` on the scale, clamped to -1..1.
Rgb palette_colour(double position);

// "#rrggbb".
std::string hex_colour(Rgb colour);

}  // namespace wavebox::plot
