// Building the panels and titles of a picture, and the exact eigenstate.
#include "plot/picture.h"

#include <cmath>
#include <cstddef>
#include <numbers>

#include "plot/text.h"

namespace wavebox::plot {
namespace {

constexpr int value_digits = 7;       // a single-precision value, as the file has it
constexpr int difference_digits = 4;  // enough to read the drift

// sin(level·π·k/10), with level·k reduced modulo 20 first: whole periods
// dropped exactly, so a huge level costs no precision. sin(π - a) = sin(a)
// folds the rest onto 0..5 tenths of π, so equal values come out equal.
double grid_sine(std::int32_t level, int k) {
  const std::int64_t tenths = (static_cast<std::int64_t>(level) % 20 + 20) % 20 * k % 20;
  const std::int64_t in_half = tenths % 10;
  const std::int64_t folded = in_half <= 5 ? in_half : 10 - in_half;
  if (folded == 0) return 0.0;
  const double magnitude = std::sin(std::numbers::pi * static_cast<double>(folded) / 10.0);
  return tenths < 10 ? magnitude : -magnitude;
}

struct Extent {
  double min = 0;
  double max = 0;
  double largest_finite = 0;  // largest finite magnitude
  bool any_value = false;     // some cell is not NaN
  int nan_cells = 0;
  int infinite_cells = 0;
};

Extent extent_of(const Grid& grid) {
  Extent extent;
  for (const auto& column : grid) {
    for (const double value : column) {
      if (std::isnan(value)) {
        ++extent.nan_cells;
        continue;
      }
      if (std::isinf(value)) {
        ++extent.infinite_cells;
      } else if (std::fabs(value) > extent.largest_finite) {
        extent.largest_finite = std::fabs(value);
      }
      if (!extent.any_value || value < extent.min) extent.min = value;
      if (!extent.any_value || value > extent.max) extent.max = value;
      extent.any_value = true;
    }
  }
  return extent;
}

std::string range_text(const Extent& extent, int digits) {
  std::string text = extent.any_value ? format_number(extent.min, digits) + " to " +
                                            format_number(extent.max, digits)
                                      : "no values";
  if (extent.nan_cells > 0) {
    text += ", " + std::to_string(extent.nan_cells) +
            (extent.nan_cells == 1 ? " NaN cell (grey)" : " NaN cells (grey)");
  }
  return text;
}

double scale_for(double largest) {
  return largest > 0 ? largest : 1.0;
}

// sin(3πx)·sin(3πy), with sin(πx) and sin(-πx) for 1 and -1.
std::string level_text(std::int32_t level) {
  const std::string n = level == 1 ? "" : level == -1 ? "-" : std::to_string(level);
  return "sin(" + n + "πx)·sin(" + n + "πy)";
}

}  // namespace

Grid exact_eigenstate(std::int32_t level) {
  Grid grid{};
  for (int ix = 0; ix < grid_size; ++ix) {
    for (int iy = 0; iy < grid_size; ++iy) {
      grid[static_cast<std::size_t>(ix)][static_cast<std::size_t>(iy)] =
          grid_sine(level, ix) * grid_sine(level, iy);
    }
  }
  return grid;
}

Picture make_picture(std::string_view name, const Grid& file, std::optional<std::int32_t> level) {
  Picture picture;
  picture.title.emplace_back(name);
  const Extent file_extent = extent_of(file);
  if (!level) {
    picture.title.push_back("real part after one period: " + range_text(file_extent, value_digits));
    picture.panels.push_back({"", file, scale_for(file_extent.largest_finite)});
    picture.any_nan = file_extent.nan_cells > 0;
    picture.any_infinite = file_extent.infinite_cells > 0;
    return picture;
  }

  const Grid exact = exact_eigenstate(*level);
  Grid difference{};
  double largest = -1;  // the largest |difference| and where it is
  std::size_t at_x = 0;
  std::size_t at_y = 0;
  for (std::size_t ix = 0; ix < file.size(); ++ix) {
    for (std::size_t iy = 0; iy < file.size(); ++iy) {
      const double value = file[ix][iy] - exact[ix][iy];
      difference[ix][iy] = value;
      if (std::fabs(value) > largest) {  // false for NaN
        largest = std::fabs(value);
        at_x = ix;
        at_y = iy;
      }
    }
  }
  const Extent exact_extent = extent_of(exact);
  const Extent difference_extent = extent_of(difference);
  const double shared_scale =
      scale_for(std::fmax(file_extent.largest_finite, exact_extent.largest_finite));

  std::string drift = "level " + std::to_string(*level) + ": largest |file − exact| = ";
  if (largest < 0) {
    drift += "none, every difference is NaN";
  } else {
    drift += format_number(largest, difference_digits) + " at x " + std::to_string(at_x) + ", y " +
             std::to_string(at_y);
  }
  if (largest >= 0 && difference_extent.nan_cells > 0) {
    drift += " (" + std::to_string(difference_extent.nan_cells) + " NaN left out)";
  }
  picture.title.push_back(drift);
  picture.panels.push_back({"file: " + range_text(file_extent, value_digits), file, shared_scale});
  picture.panels.push_back(
      {"exact " + level_text(*level) + ": " + range_text(exact_extent, value_digits), exact,
       shared_scale});
  picture.panels.push_back({"file − exact: " + range_text(difference_extent, difference_digits),
                            difference, scale_for(difference_extent.largest_finite)});
  picture.any_nan = file_extent.nan_cells > 0;  // the exact state has none; the difference copies
  picture.any_infinite = file_extent.infinite_cells > 0;
  return picture;
}

}  // namespace wavebox::plot
