// Writing the terminal map: ANSI 24-bit colour sequences and plain text.
#include "plot/terminal_map.h"

#include <cmath>
#include <cstddef>

#include "plot/palette.h"
#include "plot/text.h"

namespace wavebox::plot {
namespace {

constexpr const char* reset = "\x1b[0m";
constexpr int legend_blocks = 21;  // -scale to +scale in steps of a tenth
constexpr std::size_t plain_cell_width = 2;
constexpr std::size_t value_cell_width = 10;  // and a blank after it
constexpr int value_digits = 4;

std::string background(Rgb colour) {
  return "\x1b[48;2;" + std::to_string(colour.r) + ";" + std::to_string(colour.g) + ";" +
         std::to_string(colour.b) + "m";
}

// Black text on light colours, white on dark ones.
std::string foreground_for(Rgb colour) {
  const double luminance = 0.299 * colour.r + 0.587 * colour.g + 0.114 * colour.b;
  return luminance > 128 ? "\x1b[38;2;0;0;0m" : "\x1b[38;2;255;255;255m";
}

std::string right_aligned(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

Rgb cell_colour(double value, double scale) {
  return std::isnan(value) ? nan_colour : palette_colour(value / scale);
}

void append_panel(std::string& out, const Panel& panel, bool values) {
  const std::size_t width = values ? value_cell_width : plain_cell_width;
  if (!panel.title.empty()) out += printable(panel.title) + "\n";
  out += "  y\n";
  for (int iy = grid_size - 1; iy >= 0; --iy) {
    out += right_aligned(std::to_string(iy), 3) + " ";
    for (int ix = 0; ix < grid_size; ++ix) {
      const double value = panel.values[static_cast<std::size_t>(ix)][static_cast<std::size_t>(iy)];
      const Rgb colour = cell_colour(value, panel.scale);
      out += background(colour);
      if (values) {
        out +=
            foreground_for(colour) + right_aligned(format_number(value, value_digits), width) + " ";
      } else {
        out += std::string(width, ' ');
      }
    }
    out += std::string(reset) + "\n";
  }
  // x labels under their cells; with narrow cells every second one fits.
  std::string labels = "    ";
  for (int ix = 0; ix < grid_size; ++ix) {
    const bool shown = values || ix % 2 == 0;
    labels += right_aligned(shown ? std::to_string(ix) : "", width) + (values ? " " : "");
  }
  out += labels + "  x\n";

  out += "scale " + format_number(-panel.scale, 7) + " ";
  for (int k = 0; k < legend_blocks; ++k) {
    out += background(palette_colour(-1.0 + 2.0 * k / (legend_blocks - 1))) + " ";
  }
  out += std::string(reset) + " " + format_number(panel.scale, 7) + "\n";
}

}  // namespace

std::string terminal_map(const Picture& picture, bool values) {
  std::string out;
  for (const std::string& line : picture.title) out += printable(line) + "\n";
  for (const Panel& panel : picture.panels) {
    out += "\n";
    append_panel(out, panel, values);
  }
  if (picture.any_nan) {
    // Appended piece by piece, as in enclosed(): GCC 12 at -O3 warns falsely
    // about `"\n" + string`.
    out += '\n';
    out += background(nan_colour);
    out += "  ";
    out += reset;
    out += " NaN\n";
  }
  if (picture.any_infinite) out += "infinite values are drawn at the ends of the scale\n";
  return out;
}

}  // namespace wavebox::plot
