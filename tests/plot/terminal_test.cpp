// wavebox-plot --terminal from outside: the escape sequences, one colour
// block per cell in the right place, the legend, the values on request, and
// no gnuplot needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/plot/plot_test_support.h"

namespace wavebox::testing {
namespace {

const std::string background_start = "\x1b[48;2;";
const std::string reset = "\x1b[0m";

struct Map {
  std::vector<std::string> titles;              // lines before the first empty one
  std::vector<std::vector<Colour>> rows;        // [map row][x]; rows run y = 10 down to 0
  std::vector<std::vector<std::string>> texts;  // what each cell shows after its colour
  std::vector<std::vector<Colour>> legends;     // one per panel
  std::vector<std::string> other;               // every other line
};

Colour parse_colour(const std::string& text, std::size_t& at) {
  // text[at..] is "R;G;Bm"
  Colour colour;
  std::size_t used = 0;
  colour.r = std::stoi(text.substr(at), &used);
  at += used + 1;
  colour.g = std::stoi(text.substr(at), &used);
  at += used + 1;
  colour.b = std::stoi(text.substr(at), &used);
  at += used + 1;
  return colour;
}

// Splits a line into its background colours and the text after each.
std::vector<std::pair<Colour, std::string>> blocks_of(const std::string& line) {
  std::vector<std::pair<Colour, std::string>> blocks;
  std::size_t at = line.find(background_start);
  while (at != std::string::npos) {
    at += background_start.size();
    const Colour colour = parse_colour(line, at);
    const std::size_t next = std::min(line.find(background_start, at), line.find(reset, at));
    std::string text = line.substr(at, next - at);
    // Drop a foreground colour sequence: it belongs to the cell's text.
    const std::size_t foreground = text.find("\x1b[38;2;");
    if (foreground != std::string::npos) {
      text.erase(foreground, text.find('m', foreground) + 1 - foreground);
    }
    blocks.emplace_back(colour, text);
    at = line.find(background_start, at);
  }
  return blocks;
}

// A map row: the y index right-aligned in three columns, a blank, a colour.
bool is_map_row(const std::string& line) {
  if (line.size() < 5 || line[3] != ' ' || line[4] != '\x1b') return false;
  const std::size_t digits = line.find_first_not_of(' ');
  if (digits == 0 || digits >= 3) return false;
  return line.find_first_not_of("0123456789", digits) == 3;
}

Map parse_map(const std::string& out) {
  Map map;
  std::istringstream lines(out);
  std::string line;
  bool in_titles = true;  // the title lines end at the first empty line
  while (std::getline(lines, line)) {
    if (line.empty()) in_titles = false;
    if (in_titles) {
      map.titles.push_back(line);
    } else if (is_map_row(line)) {
      EXPECT_EQ(line.substr(line.size() - reset.size()), reset) << "a row leaves its colour on";
      std::vector<Colour> colours;
      std::vector<std::string> texts;
      for (const auto& [colour, text] : blocks_of(line)) {
        colours.push_back(colour);
        texts.push_back(text);
      }
      map.rows.push_back(colours);
      map.texts.push_back(texts);
    } else if (line.rfind("scale ", 0) == 0) {
      std::vector<Colour> colours;
      for (const auto& block : blocks_of(line)) colours.push_back(block.first);
      map.legends.push_back(colours);
    } else {
      map.other.push_back(line);
    }
  }
  return map;
}

bool same(Colour a, Colour b) {
  return distance_squared(a, b) == 0;
}

// No gnuplot on PATH: the terminal map needs none.
ChildOptions without_gnuplot(const TempDir& dir) {
  std::filesystem::create_directory(dir.file("bin"));
  ChildOptions options;
  options.env = {"PATH=" + dir.file("bin")};
  return options;
}

TEST(PlotTerminal, LevelThreeMapHasOneBlockPerCellAndTheHottestWhereTheFileHasIt) {
  TempDir dir;
  const Values file = values_of(wavebox_result(dir, 3));
  const ChildResult run = run_plot({"--terminal", "Result.txt"}, dir.path(), without_gnuplot(dir));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"Result.txt", "bin"}));

  const Map map = parse_map(run.out);
  ASSERT_EQ(map.titles.size(), 2u) << run.out;
  EXPECT_EQ(map.titles[0], "Result.txt");
  EXPECT_EQ(map.titles[1], "real part after one period: -0.8558998 to 0.8999454");
  ASSERT_EQ(map.rows.size(), 11u) << run.out;
  for (const auto& row : map.rows) {
    ASSERT_EQ(row.size(), 11u);
  }
  ASSERT_EQ(map.legends.size(), 1u);
  ASSERT_EQ(map.legends[0].size(), 21u);
  const Colour hottest = map.legends[0].back();
  const Colour coldest = map.legends[0].front();
  EXPECT_GT(hottest.r, hottest.b + 50);
  EXPECT_GT(coldest.b, coldest.r + 50);
  // The file's largest value, 0.8999454 at x 5 y 5, is the scale's end and
  // the only cell in that colour; the scale reaches -0.8999454, which no
  // cell has, so no cell has the coldest colour.
  for (int iy = 0; iy < 11; ++iy) {
    for (int ix = 0; ix < 11; ++ix) {
      const Colour cell = map.rows[static_cast<std::size_t>(10 - iy)][static_cast<std::size_t>(ix)];
      EXPECT_EQ(same(cell, hottest), ix == 5 && iy == 5) << ix << "," << iy;
      EXPECT_FALSE(same(cell, coldest)) << ix << "," << iy;
      // Zero is the middle of the scale: the boundary cells are its colour.
      if (ix == 0 || iy == 0 || ix == 10 || iy == 10) {
        EXPECT_TRUE(same(cell, map.legends[0][10])) << ix << "," << iy;
      }
      // The sign shows: reds above 0, blues below.
      const double v = file[static_cast<std::size_t>(ix)][static_cast<std::size_t>(iy)];
      if (v > 0.05) {
        EXPECT_GT(cell.r, cell.b) << ix << "," << iy;
      }
      if (v < -0.05) {
        EXPECT_GT(cell.b, cell.r) << ix << "," << iy;
      }
    }
  }
  // Mirror images in the file have the same colour: x 2 y 5 and x 5 y 2.
  EXPECT_TRUE(same(map.rows[5][2], map.rows[8][5]));
  EXPECT_EQ(file[2][5], file[5][2]);
}

TEST(PlotTerminal, ValuesOnRequestAndTheDifferenceWithALevel) {
  TempDir dir;
  wavebox_result(dir, 1);
  const ChildResult run =
      run_plot({"--terminal", "--values", "--level", "1"}, dir.path(), without_gnuplot(dir));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const Map map = parse_map(run.out);
  ASSERT_EQ(map.rows.size(), 33u) << run.out;  // file, exact, difference
  ASSERT_EQ(map.legends.size(), 3u);
  EXPECT_EQ(map.titles[1], "level 1: largest |file − exact| = 0.001112 at x 5, y 5");
  // Row 5 of each map is y = 5; cell 5 is x = 5.
  EXPECT_EQ(map.texts[5][5], "    0.9989 ");
  EXPECT_EQ(map.texts[11 + 5][5], "         1 ");
  EXPECT_EQ(map.texts[22 + 5][5], " -0.001112 ");
  EXPECT_EQ(map.texts[22 + 5][0], "         0 ");
  // The centre's difference is the most negative: the coldest colour.
  EXPECT_TRUE(same(map.rows[22 + 5][5], map.legends[2].front()));
}

TEST(PlotTerminal, LevelZeroShowsNanInGreyWithALegend) {
  TempDir dir;
  wavebox_result(dir, 0);
  const ChildResult run =
      run_plot({"--terminal", "--values", "Result.txt"}, dir.path(), without_gnuplot(dir));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const Map map = parse_map(run.out);
  ASSERT_EQ(map.rows.size(), 11u);
  const Colour grey = map.rows[5][5];
  EXPECT_EQ(grey.r, grey.g);
  EXPECT_EQ(grey.g, grey.b);
  EXPECT_EQ(map.texts[5][5], "       NaN ");
  EXPECT_EQ(map.texts[0][5], "         0 ");
  EXPECT_FALSE(same(map.rows[0][5], grey));
  ASSERT_FALSE(map.other.empty());
  const std::string& last = map.other.back();
  EXPECT_EQ(last, background_start + std::to_string(grey.r) + ";" + std::to_string(grey.g) + ";" +
                      std::to_string(grey.b) + "m  " + reset + " NaN");
  EXPECT_EQ(map.titles[1], "real part after one period: 0 to 0, 81 NaN cells (grey)");
}

TEST(PlotTerminal, RowsRunFromTheTopYDownAndColumnsAlongX) {
  // Values that grow with x only: the colours grow along each row.
  TempDir dir;
  Values values{};
  for (std::size_t ix = 0; ix < 11; ++ix) {
    for (std::size_t iy = 0; iy < 11; ++iy)
      values[ix][iy] = 0.1 * static_cast<double>(ix) + 0.001 * static_cast<double>(iy);
  }
  write_file(dir.file("ramp.txt"), result_text(values));
  const ChildResult run = run_plot({"--terminal", "--values", "ramp.txt"}, dir.path());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const Map map = parse_map(run.out);
  ASSERT_EQ(map.rows.size(), 11u);
  EXPECT_EQ(map.texts[0][0], "      0.01 ");                  // top left: x 0, y 10
  EXPECT_EQ(map.texts[10][0], "         0 ");                 // bottom left: x 0, y 0
  EXPECT_EQ(map.texts[10][10], "         1 ");                // bottom right: x 10, y 0
  EXPECT_EQ(map.texts[7][4], "     0.403 ");                  // x 4, y 3
  EXPECT_TRUE(same(map.rows[0][10], map.legends[0].back()));  // the largest, x 10 y 10
  EXPECT_TRUE(same(map.rows[10][0], map.legends[0][10]));     // 0: the middle of the scale
}

TEST(PlotTerminal, FileNameCannotSteerTheTerminal) {
  TempDir dir;
  const std::string result = wavebox_result(dir, 3);
  const std::string name =
      "red\x1b[31m\x1b]0;title\x07\xc2\x9b"
      "2J.txt";
  write_file(dir.file(name), result);
  const ChildResult run = run_plot({"--terminal", name}, dir.path(), without_gnuplot(dir));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out.rfind("red?[31m?]0;title??2J.txt\n", 0), 0u) << run.out.substr(0, 40);
  EXPECT_EQ(run.out.find("\x1b[31m"), std::string::npos);
}

}  // namespace
}  // namespace wavebox::testing
