// Shared by the wavebox-plot tests: running the tool, making real result
// files with build/wavebox, and reading a PNG back cell by cell.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace wavebox::testing {

// Path of the wavebox-plot program under test.
std::string plot_path();

// Runs wavebox-plot with `arguments` in the folder `cwd`.
ChildResult run_plot(const std::vector<std::string>& arguments, const std::string& cwd,
                     ChildOptions options = {});

// Runs build/wavebox at `level` in `dir` and returns the Result.txt it wrote.
std::string wavebox_result(const TempDir& dir, int level);

// The level-3 picture drawn to a regular file in `dir` (which then holds
// that level's Result.txt), to compare with what reached a stream or node.
std::string reference_picture(const TempDir& dir);

// A stand-in for gnuplot: a shell script in `dir`/bin that reads its input
// and then runs `body`. Returns the PATH=... setting that puts it first.
std::string fake_gnuplot(const TempDir& dir, const std::string& body);

// The 121 values of a result file, [ix][iy], read on their own here (strtod
// on columns 25-39), not with the tool's parser.
using Values = std::array<std::array<double, 11>, 11>;
Values values_of(const std::string& result_file);

// A result file in wavebox's layout holding `values`, each in exponent form.
std::string result_text(const Values& values);

// sin(level·π·x)·sin(level·π·y) on the grid, zero where the sine vanishes.
Values exact_values(int level);

struct Colour {
  int r = 0;
  int g = 0;
  int b = 0;
};

int distance_squared(Colour a, Colour b);

// A decoded PNG, 8-bit RGB; width 0 when the file could not be decoded.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  Colour at(double column, double row) const;
};
Image decode_png(const std::string& path);

// What the colour bar of panel `panel` says a colour stands for: the value
// of the bar's row whose colour is nearest, on a bar running from -scale at
// its bottom to +scale at its top. `distance` receives how far the colour was
// from that row's, squared.
double value_from_colour_bar(const Image& image, int panel, Colour colour, double scale,
                             int* distance = nullptr);

// The colour at the centre of cell (ix, iy) of panel `panel`.
Colour cell_colour(const Image& image, int panel, int ix, int iy);

// The names in a folder, sorted.
std::vector<std::string> folder_names(const std::string& path);

}  // namespace wavebox::testing
