// Running wavebox and wavebox-plot, reading result files and PNGs.
#include "tests/plot/plot_test_support.h"

#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <numbers>
#include <sstream>
#include <stdexcept>

#include "plot/layout.h"

namespace wavebox::testing {

namespace layout = wavebox::plot::layout;

std::string plot_path() {
  return WAVEBOX_PLOT_BINARY;
}

ChildResult run_plot(const std::vector<std::string>& arguments, const std::string& cwd,
                     ChildOptions options) {
  options.argv = {plot_path()};
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  options.cwd = cwd;
  return run_child(options);
}

std::string wavebox_result(const TempDir& dir, int level) {
  ChildOptions options;
  options.cwd = dir.path();
  options.input = std::to_string(level) + "\n1\n";
  options.env = {"RTE_DISABLE_STACK_TRACE=1"};
  const ChildResult run = run_child(options);
  if (run.exit_code != 0) throw std::runtime_error("wavebox failed: " + run.err);
  return read_file(dir.file("Result.txt"));
}

std::string reference_picture(const TempDir& dir) {
  wavebox_result(dir, 3);
  const ChildResult run = run_plot({"-o", "reference.png"}, dir.path());
  if (run.exit_code != 0) throw std::runtime_error("no reference picture: " + run.err);
  return read_file(dir.file("reference.png"));
}

std::string fake_gnuplot(const TempDir& dir, const std::string& body) {
  std::filesystem::create_directory(dir.file("bin"));
  const std::string path = dir.file("bin/gnuplot");
  write_file(path, "#!/bin/sh\n/bin/cat >/dev/null\n" + body);
  chmod(path.c_str(), 0755);
  return "PATH=" + dir.file("bin");
}

Values values_of(const std::string& result_file) {
  Values values{};
  std::istringstream lines(result_file);
  std::string line;
  int record = 0;
  while (std::getline(lines, line) && record < 121) {
    const std::string field = line.substr(24, 15);
    values[static_cast<std::size_t>(record / 11)][static_cast<std::size_t>(record % 11)] =
        std::strtod(field.c_str(), nullptr);
    ++record;
  }
  if (record != 121) throw std::runtime_error("not 121 records");
  return values;
}

std::string result_text(const Values& values) {
  std::string text;
  for (std::size_t ix = 0; ix < 11; ++ix) {
    for (std::size_t iy = 0; iy < 11; ++iy) {
      char record[64];
      std::snprintf(record, sizeof record, "%12zu%12zu%15.7E\r\n", ix, iy, values[ix][iy]);
      text += record;
    }
  }
  return text;
}

Values exact_values(int level) {
  Values values{};
  for (std::size_t ix = 0; ix < 11; ++ix) {
    for (std::size_t iy = 0; iy < 11; ++iy) {
      const auto grid_sine = [level](std::size_t k) {
        const double s = std::sin(std::numbers::pi * level * static_cast<double>(k) / 10.0);
        return std::fabs(s) < 1e-12 ? 0.0 : s;
      };
      values[ix][iy] = grid_sine(ix) * grid_sine(iy);
    }
  }
  return values;
}

int distance_squared(Colour a, Colour b) {
  return (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b);
}

Colour Image::at(double column, double row) const {
  const int x = static_cast<int>(std::floor(column));
  const int y = static_cast<int>(std::floor(row));
  if (x < 0 || y < 0 || x >= width || y >= height) throw std::out_of_range("pixel outside");
  const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                         static_cast<std::size_t>(x)) *
                        3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

Image decode_png(const std::string& path) {
  Image image;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&png, path.c_str()) == 0) return image;
  png.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> buffer(PNG_IMAGE_SIZE(png));
  if (png_image_finish_read(&png, nullptr, buffer.data(), 0, nullptr) == 0) {
    png_image_free(&png);
    return image;
  }
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.rgb = std::move(buffer);
  return image;
}

double value_from_colour_bar(const Image& image, int panel, Colour colour, double scale,
                             int* distance) {
  const double column =
      panel * layout::panel_width + layout::colour_box_left + layout::colour_box_width / 2.0;
  const int bottom = layout::canvas_height - layout::plot_bottom;  // the bar's bottom edge
  // Two rows in from each end: the bar's border is drawn there.
  int best = std::numeric_limits<int>::max();
  double value = 0;
  for (int up = 2; up < layout::plot_size - 2; ++up) {
    const int d = distance_squared(colour, image.at(column, bottom - up - 0.5));
    if (d < best) {
      best = d;
      value = scale * (2.0 * (up + 0.5) / layout::plot_size - 1.0);
    }
  }
  if (distance != nullptr) *distance = best;
  return value;
}

Colour cell_colour(const Image& image, int panel, int ix, int iy) {
  return image.at(layout::cell_column(panel, ix), layout::cell_row(iy));
}

std::vector<std::string> folder_names(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace wavebox::testing
