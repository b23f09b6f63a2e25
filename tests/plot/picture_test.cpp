// wavebox-plot's PNG from outside: real result files from build/wavebox,
// the picture decoded and each cell's colour read back along the colour bar.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "plot/layout.h"
#include "tests/plot/plot_test_support.h"

namespace wavebox::testing {
namespace {

namespace layout = wavebox::plot::layout;

// A cell's colour stands for its value to within this share of the scale:
// the bar is 440 pixels tall and gnuplot draws it in steps.
constexpr double tolerance = 0.03;
// A colour this far from every colour on the bar (squared RGB distance) is
// not on the scale.
constexpr int on_bar = 48;

double largest_magnitude(const Values& values) {
  double largest = 0;
  for (const auto& column : values) {
    for (const double v : column) {
      if (std::isfinite(v)) largest = std::fmax(largest, std::fabs(v));
    }
  }
  return largest;
}

// Every cell of panel `panel` reads back as `expected` on a bar of ±scale.
void expect_panel_shows(const Image& image, int panel, const Values& expected, double scale) {
  for (int ix = 0; ix < 11; ++ix) {
    for (int iy = 0; iy < 11; ++iy) {
      int distance = 0;
      const double shown =
          value_from_colour_bar(image, panel, cell_colour(image, panel, ix, iy), scale, &distance);
      const double want = expected[static_cast<std::size_t>(ix)][static_cast<std::size_t>(iy)];
      EXPECT_LE(distance, on_bar) << "panel " << panel << " cell " << ix << "," << iy;
      EXPECT_NEAR(shown, want, tolerance * scale)
          << "panel " << panel << " cell " << ix << "," << iy;
    }
  }
}

struct Cell {
  int ix = -1;
  int iy = -1;
};

// The cell whose colour reads back highest (or lowest) in the panel.
Cell extreme_cell(const Image& image, int panel, double scale, bool highest) {
  Cell cell;
  double best = 0;
  for (int ix = 0; ix < 11; ++ix) {
    for (int iy = 0; iy < 11; ++iy) {
      const double v =
          value_from_colour_bar(image, panel, cell_colour(image, panel, ix, iy), scale);
      if (cell.ix < 0 || (highest ? v > best : v < best)) {
        best = v;
        cell = {ix, iy};
      }
    }
  }
  return cell;
}

double at(const Values& values, Cell cell) {
  return values[static_cast<std::size_t>(cell.ix)][static_cast<std::size_t>(cell.iy)];
}

// The bar itself: dark blue at the bottom, near-white in the middle, dark
// red at the top, so the signs show and 0 sits in the middle.
void expect_diverging_bar(const Image& image, int panel) {
  const double column =
      panel * layout::panel_width + layout::colour_box_left + layout::colour_box_width / 2.0;
  const double bottom = layout::canvas_height - layout::plot_bottom;
  const Colour low = image.at(column, bottom - 3);
  const Colour middle = image.at(column, bottom - layout::plot_size / 2.0);
  const Colour high = image.at(column, bottom - layout::plot_size + 3);
  EXPECT_GT(low.b, low.r + 50);
  EXPECT_GT(high.r, high.b + 50);
  EXPECT_GT(middle.r, 220);
  EXPECT_GT(middle.g, 220);
  EXPECT_GT(middle.b, 220);
}

class PlotLevel : public ::testing::TestWithParam<int> {};

TEST_P(PlotLevel, EachCellShowsTheFileValueAndTheExtremesSitWhereTheFileHasThem) {
  TempDir dir;
  const Values file = values_of(wavebox_result(dir, GetParam()));
  const ChildResult run = run_plot({"Result.txt"}, dir.path());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"Result.png", "Result.txt"}));

  const Image image = decode_png(dir.file("Result.png"));
  ASSERT_EQ(image.width, layout::canvas_width(1));
  ASSERT_EQ(image.height, layout::canvas_height);
  const double scale = largest_magnitude(file);
  expect_diverging_bar(image, 0);
  expect_panel_shows(image, 0, file, scale);

  // The hottest and coldest cells on the picture hold the file's largest and
  // smallest values (level 3 has four cells tied for the smallest).
  double file_max = -1e300;
  double file_min = 1e300;
  for (const auto& column : file) {
    for (const double v : column) {
      file_max = std::fmax(file_max, v);
      file_min = std::fmin(file_min, v);
    }
  }
  EXPECT_EQ(at(file, extreme_cell(image, 0, scale, true)), file_max);
  EXPECT_EQ(at(file, extreme_cell(image, 0, scale, false)), file_min);
}

INSTANTIATE_TEST_SUITE_P(Levels, PlotLevel, ::testing::Values(1, 3));

TEST_P(PlotLevel, LevelOptionAddsTheExactStateAndTheDifference) {
  TempDir dir;
  const int level = GetParam();
  const Values file = values_of(wavebox_result(dir, level));
  const ChildResult run =
      run_plot({"--level", std::to_string(level), "-o", "cmp.png", "Result.txt"}, dir.path());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const Image image = decode_png(dir.file("cmp.png"));
  ASSERT_EQ(image.width, layout::canvas_width(3));
  ASSERT_EQ(image.height, layout::canvas_height);

  const Values exact = exact_values(level);
  Values difference{};
  for (std::size_t ix = 0; ix < 11; ++ix) {
    for (std::size_t iy = 0; iy < 11; ++iy) difference[ix][iy] = file[ix][iy] - exact[ix][iy];
  }
  // The file and the exact state share one scale; the difference has its own.
  const double shared = std::fmax(largest_magnitude(file), largest_magnitude(exact));
  const double drift = largest_magnitude(difference);
  for (int panel = 0; panel < 3; ++panel) expect_diverging_bar(image, panel);
  expect_panel_shows(image, 0, file, shared);
  expect_panel_shows(image, 1, exact, shared);
  expect_panel_shows(image, 2, difference, drift);

  // At the centre the file has fallen short of the exact 1: the difference
  // there is negative, the most negative of the panel, for both levels.
  EXPECT_LT(file[5][5], 1.0);
  EXPECT_EQ(exact[5][5], 1.0);
  const Colour centre = cell_colour(image, 2, 5, 5);
  EXPECT_GT(centre.b, centre.r + 50) << "the centre of the difference is not blue";
  EXPECT_NEAR(value_from_colour_bar(image, 2, centre, drift), -drift, tolerance * drift);
}

TEST(PlotPicture, LevelOneDriftIsBelowTheExactStateEverywhereInside) {
  TempDir dir;
  const Values file = values_of(wavebox_result(dir, 1));
  ASSERT_EQ(file[5][5], 0.9988875);  // as wavebox writes it: "  0.9988875    "
  ASSERT_EQ(run_plot({"--level", "1", "Result.txt"}, dir.path()).exit_code, 0);
  const Image image = decode_png(dir.file("Result.png"));
  ASSERT_EQ(image.width, layout::canvas_width(3));
  const double drift = 1.0 - 0.9988875;
  for (int ix = 1; ix < 10; ++ix) {
    for (int iy = 1; iy < 10; ++iy) {
      EXPECT_LT(value_from_colour_bar(image, 2, cell_colour(image, 2, ix, iy), drift), 0)
          << ix << "," << iy;
    }
  }
  // The boundary stays 0 in both, so its difference is white, not a colour.
  EXPECT_NEAR(value_from_colour_bar(image, 2, cell_colour(image, 2, 0, 5), drift), 0,
              tolerance * drift);
}

TEST(PlotPicture, LevelZeroDrawsItsNanCellsGrey) {
  TempDir dir;
  wavebox_result(dir, 0);
  const ChildResult run = run_plot({"Result.txt"}, dir.path());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const Image image = decode_png(dir.file("Result.png"));
  ASSERT_EQ(image.width, layout::canvas_width(1));
  const Colour grey = cell_colour(image, 0, 5, 5);
  EXPECT_EQ(grey.r, grey.g);
  EXPECT_EQ(grey.g, grey.b);
  EXPECT_LT(grey.r, 200);
  for (int ix = 0; ix < 11; ++ix) {
    for (int iy = 0; iy < 11; ++iy) {
      const Colour colour = cell_colour(image, 0, ix, iy);
      int distance = 0;
      const double shown = value_from_colour_bar(image, 0, colour, 1.0, &distance);
      if (ix == 0 || iy == 0 || ix == 10 || iy == 10) {
        EXPECT_NEAR(shown, 0.0, tolerance) << ix << "," << iy;  // the boundary's zeros
        EXPECT_LE(distance, on_bar);
      } else {
        EXPECT_EQ(distance_squared(colour, grey), 0) << ix << "," << iy;
        EXPECT_GT(distance, 10 * on_bar) << "NaN looks like a value at " << ix << "," << iy;
      }
    }
  }
}

// Values that change along one axis only, from -1 to 1.
Values ramp(bool along_x) {
  Values values{};
  for (std::size_t ix = 0; ix < 11; ++ix) {
    for (std::size_t iy = 0; iy < 11; ++iy) {
      values[ix][iy] = (static_cast<double>(along_x ? ix : iy) - 5.0) / 5.0;
    }
  }
  return values;
}

TEST(PlotPicture, XRunsToTheRightAndYUpwardsAsInTheFile) {
  // wavebox's own results are symmetric in x and y; these are not.
  TempDir dir;
  for (const bool along_x : {true, false}) {
    write_file(dir.file("ramp.txt"), result_text(ramp(along_x)));
    const ChildResult run = run_plot({"ramp.txt"}, dir.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Image image = decode_png(dir.file("ramp.png"));
    ASSERT_EQ(image.width, layout::canvas_width(1));
    expect_panel_shows(image, 0, ramp(along_x), 1.0);
  }
}

struct NameCase {
  std::string input;                   // the result file's name
  std::vector<std::string> arguments;  // before the input
  std::string picture;                 // where the PNG must land, from the folder
};

void PrintTo(const NameCase& name, std::ostream* out) {
  for (const std::string& argument : name.arguments) *out << argument << ' ';
  *out << name.input << " -> " << name.picture;
}

class PlotNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(PlotNames, PictureLandsUnderItsNameAndNowhereElse) {
  const NameCase& name = GetParam();
  TempDir dir;
  std::filesystem::create_directory(dir.file("sub"));
  const std::string result = wavebox_result(dir, 1);
  std::filesystem::remove(dir.file("Result.txt"));
  write_file(dir.file(name.input), result);
  std::vector<std::string> arguments = name.arguments;
  arguments.push_back(name.input);
  const ChildResult run = run_plot(arguments, dir.path());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::vector<std::string> expected = {name.input, "sub"};
  if (name.picture.find('/') == std::string::npos) expected.push_back(name.picture);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder_names(dir.path()), expected);
  EXPECT_EQ(decode_png(dir.file(name.picture)).width, layout::canvas_width(1));
  if (name.picture.find('/') != std::string::npos) {
    EXPECT_EQ(folder_names(dir.file("sub")).size(), 1u);  // no temporary file left there
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, PlotNames,
    ::testing::Values(NameCase{"Result.txt", {}, "Result.png"},
                      NameCase{"run7.TXT", {}, "run7.png"}, NameCase{"level3", {}, "level3.png"},
                      NameCase{"a.txt.bak", {}, "a.txt.bak.png"},
                      NameCase{"Result.txt", {"-o", "picture.png"}, "picture.png"},
                      NameCase{"Result.txt", {"-o", "sub/deeper.png"}, "sub/deeper.png"},
                      NameCase{"Result.txt", {"--output=other"}, "other"},
                      NameCase{"Result.txt", {"-oglued.png"}, "glued.png"}));

TEST(PlotPicture, ReadsResultTxtWhenNoFileIsNamed) {
  TempDir dir;
  wavebox_result(dir, 3);
  const ChildResult run = run_plot({}, dir.path());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(decode_png(dir.file("Result.png")).width, layout::canvas_width(1));
}

TEST(PlotPicture, ReplacesAnOlderPicture) {
  TempDir dir;
  wavebox_result(dir, 3);
  write_file(dir.file("Result.png"), "an older picture");
  ASSERT_EQ(run_plot({"Result.txt"}, dir.path()).exit_code, 0);
  EXPECT_EQ(decode_png(dir.file("Result.png")).width, layout::canvas_width(1));
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"Result.png", "Result.txt"}));
}

TEST(PlotPicture, FileNameGoesIntoTheTitleAsPlainText) {
  // Quotes, backquotes, gnuplot's macro and markup characters, a newline and
  // a terminal escape: none may change what gnuplot does.
  TempDir dir;
  const std::string result = wavebox_result(dir, 3);
  std::filesystem::remove(dir.file("Result.txt"));
  const std::string name =
      "it's `touch pwned` @x $y {z}^_\n\x1b[31m '' ; system('touch pwned2')\\.txt";
  write_file(dir.file(name), result);
  const ChildResult run = run_plot({name}, dir.path());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string picture = name.substr(0, name.size() - 4) + ".png";
  std::vector<std::string> expected = {name, picture};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder_names(dir.path()), expected);
  EXPECT_EQ(decode_png(dir.file(picture)).width, layout::canvas_width(1));
}

}  // namespace
}  // namespace wavebox::testing
