// Writing the gnuplot script: settings, one datablock per panel, multiplot.
#include "plot/gnuplot_script.h"

#include <cmath>
#include <cstddef>
#include <cstdio>

#include "plot/layout.h"
#include "plot/palette.h"
#include "plot/text.h"

namespace wavebox::plot {
namespace {

// A screen coordinate in gnuplot's 0..1 canvas fractions.
std::string fraction(double pixels, double extent) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", pixels / extent);
  return text;
}

std::string palette_line() {
  std::string line = "set palette defined (";
  for (std::size_t i = 0; i < palette_stops.size(); ++i) {
    if (i > 0) line += ", ";
    line +=
        format_number(palette_stops[i].at, 3) + " '" + hex_colour(palette_stops[i].colour) + "'";
  }
  return line + ")\n";
}

// The title lines as one string expression: quoted literals joined by "\n".
std::string title_expression(const std::vector<std::string>& lines) {
  std::string expression;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) expression += " . \"\\n\" . ";
    expression += gnuplot_quoted(lines[i]);
  }
  return expression;
}

// Values beyond the scale (only infinities) are drawn at its ends; NaN stays
// NaN, a hole in the image that shows the grey behind it.
std::string datablock(int index, const Panel& panel) {
  std::string block = "$panel" + std::to_string(index) + " << EOD\n";
  for (int ix = 0; ix < grid_size; ++ix) {
    for (int iy = 0; iy < grid_size; ++iy) {
      double value = panel.values[static_cast<std::size_t>(ix)][static_cast<std::size_t>(iy)];
      if (value > panel.scale) value = panel.scale;
      if (value < -panel.scale) value = -panel.scale;
      block += std::to_string(ix) + " " + std::to_string(iy) + " " +
               (std::isnan(value) ? std::string("NaN") : format_number(value, 17)) + "\n";
    }
  }
  return block + "EOD\n";
}

std::string panel_commands(int index, int panels, const Panel& panel) {
  const double width = layout::canvas_width(panels);
  const double height = layout::canvas_height;
  const double left = index * layout::panel_width;
  const std::string scale = format_number(panel.scale, 17);
  std::string commands;
  commands += "set lmargin at screen " + fraction(left + layout::plot_left, width) + "\n";
  commands += "set rmargin at screen " +
              fraction(left + layout::plot_left + layout::plot_size, width) + "\n";
  commands += "set bmargin at screen " + fraction(layout::plot_bottom, height) + "\n";
  commands +=
      "set tmargin at screen " + fraction(layout::plot_bottom + layout::plot_size, height) + "\n";
  commands += "set colorbox user origin screen " + fraction(left + layout::colour_box_left, width) +
              ", " + fraction(layout::plot_bottom, height) + " size screen " +
              fraction(layout::colour_box_width, width) + ", " +
              fraction(layout::plot_size, height) + "\n";
  commands += "set cbrange [-" + scale + ":" + scale + "]\n";
  commands += "set title " + gnuplot_quoted(panel.title) + " noenhanced\n";
  commands += "plot $panel" + std::to_string(index) + " using 1:2:3 with image\n";
  return commands;
}

}  // namespace

std::string gnuplot_script(const Picture& picture) {
  const int panels = static_cast<int>(picture.panels.size());
  std::string script;
  script += "set encoding utf8\n";
  script += "set terminal pngcairo size " + std::to_string(layout::canvas_width(panels)) + "," +
            std::to_string(layout::canvas_height) + " font 'Sans,11' noenhanced background '" +
            hex_colour({255, 255, 255}) + "'\n";
  script += "unset key\n";
  script += palette_line();
  script += "set xrange [-0.5:10.5]\nset yrange [-0.5:10.5]\n";
  script +=
      "set xtics 0, 1, 10 out nomirror scale 0.5\nset ytics 0, 1, 10 out nomirror scale 0.5\n";
  script += "set cbtics out nomirror\nset format cb '%.3g'\n";
  script += "set xlabel 'x index'\nset ylabel 'y index'\n";
  // NaN cells are holes in the image: this grey shows through them.
  script += "set object 1 rectangle from graph 0, 0 to graph 1, 1 behind fillcolor rgb '" +
            hex_colour(nan_colour) + "' fillstyle solid 1.0 noborder\n";
  for (int i = 0; i < panels; ++i)
    script += datablock(i, picture.panels[static_cast<std::size_t>(i)]);
  script += "set multiplot title " + title_expression(picture.title) + " noenhanced\n";
  for (int i = 0; i < panels; ++i) {
    script += panel_commands(i, panels, picture.panels[static_cast<std::size_t>(i)]);
  }
  script += "unset multiplot\n";
  return script;
}

}  // namespace wavebox::plot
