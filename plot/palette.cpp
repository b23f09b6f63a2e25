// Colours along the diverging scale.
#include "plot/palette.h"

#include <cmath>
#include <cstddef>
#include <cstdio>

namespace wavebox::plot {
namespace {

std::uint8_t mix(std::uint8_t from, std::uint8_t to, double fraction) {
  const double value = from + (to - from) * fraction;
  return static_cast<std::uint8_t>(std::lround(value));
}

}  // namespace

Rgb palette_colour(double position) {
  if (!(position > -1.0)) position = -1.0;  // NaN lands here too; callers keep NaN apart
  if (position > 1.0) position = 1.0;
  for (std::size_t i = 1; i < palette_stops.size(); ++i) {
    const PaletteStop& low = palette_stops[i - 1];
    const PaletteStop& high = palette_stops[i];
    if (position <= high.at) {
      const double fraction = (position - low.at) / (high.at - low.at);
      return {mix(low.colour.r, high.colour.r, fraction),
              mix(low.colour.g, high.colour.g, fraction),
              mix(low.colour.b, high.colour.b, fraction)};
    }
  }
  return palette_stops.back().colour;
}

std::string hex_colour(Rgb colour) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", static_cast<unsigned>(colour.r),
                static_cast<unsigned>(colour.g), static_cast<unsigned>(colour.b));
  return text;
}

}  // namespace wavebox::plot
