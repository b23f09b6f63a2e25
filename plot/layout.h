// The fixed pixel geometry of the PNG: every panel is the same, side by side,
// so the centre of each cell is known without reading the picture.
#pragma once

namespace wavebox::plot::layout {

inline constexpr int panel_width = 660;    // one panel's share of the canvas width
inline constexpr int canvas_height = 620;  // the whole canvas
inline constexpr int plot_left = 80;       // the cells' left edge, from the panel's left edge
inline constexpr int plot_bottom = 70;     // the cells' bottom edge, from the canvas's bottom
inline constexpr int cell_size = 40;       // each of the 11 x 11 cells is this square
inline constexpr int plot_size = 11 * cell_size;
inline constexpr int colour_box_left = 550;  // from the panel's left edge
inline constexpr int colour_box_width = 24;  // as tall as the cells, from the same bottom

inline constexpr int canvas_width(int panels) {
  return panels * panel_width;
}

// Centre of cell (ix, iy) of panel `panel` in image pixels: column from the
// left, row from the top (x grows to the right, y upwards).
inline constexpr double cell_column(int panel, int ix) {
  return panel * panel_width + plot_left + (ix + 0.5) * cell_size;
}
inline constexpr double cell_row(int iy) {
  return canvas_height - plot_bottom - (iy + 0.5) * cell_size;
}

}  // namespace wavebox::plot::layout
