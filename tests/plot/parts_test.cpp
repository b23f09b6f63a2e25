// wavebox-plot's parts on their own: the result-file parser, the exact
// eigenstate, the safe text for terminals and gnuplot, the command line, the
// PNG completeness check and the script's shape.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "plot/gnuplot_script.h"
#include "plot/options.h"
#include "plot/palette.h"
#include "plot/picture.h"
#include "plot/png_check.h"
#include "plot/result_file.h"
#include "plot/text.h"
#include "tests/support/child_process.h"

namespace wavebox::plot {
namespace {

// A result file with every value 0 except the fields given, by record.
std::string result_file(const std::vector<std::pair<int, std::string>>& fields = {},
                        const std::string& end = "\r\n") {
  // Each record is 39 columns wide, two right-aligned 12-column indices and a 15-column value. It
  // takes 41 bytes with CR LF and 40 with LF alone. Tests below cut the result at multiples of 41,
  // so they depend on this width.
  std::string file;
  for (int record = 0; record < 121; ++record) {
    std::string value = "  0.0000000E+00";
    for (const auto& [at, text] : fields) {
      // A field text has to be 15 characters long, or the line changes width. If a record is
      // listed twice, the later text wins.
      if (at == record) value = text;
    }
    char line[64];
    // The y index runs fastest: record 40 gives x 3 (40 / 11) and y 7 (40 % 11), and record 120
    // gives 10 and 10.
    std::snprintf(line, sizeof line, "%12d%12d%s", record / 11, record % 11, value.c_str());
    file += line + end;
  }
  return file;
}

TEST(ResultParser, ReadsEveryFormWaveboxWrites) {
  // Records 1 to 8 all fall in column x 0 at y 1 to 8, and record 120 is the last cell, so the
  // checks below read values[0][1] to values[0][8] and values[10][10].
  const std::vector<std::pair<int, std::string>> fields = {
      {1, "  0.9988875    "}, {2, " -0.8558998    "}, {3, "  9.5386222E-02"},
      {4, " -9.5386222E-02"}, {5, " NaN           "}, {6, " Infinity      "},
      {7, " -Infinity     "}, {8, "   1234567.    "}, {120, "  1.0000000E+07"}};
  for (const std::string end : {"\r\n", "\n"}) {
    const ParseOutcome parsed = parse_result(result_file(fields, end));
    ASSERT_TRUE(parsed.ok) << parsed.line << ": " << parsed.reason;
    // The comparison is exact, so the parser must arrive at the very double the compiler makes of
    // the same decimal digits; a result one bit off fails.
    EXPECT_EQ(parsed.values[0][1], 0.9988875);
    EXPECT_EQ(parsed.values[0][2], -0.8558998);
    EXPECT_EQ(parsed.values[0][3], 9.5386222E-02);
    EXPECT_EQ(parsed.values[0][4], -9.5386222E-02);
    // NaN is unequal even to itself, so it needs isnan where the infinities can be compared
    // directly.
    EXPECT_TRUE(std::isnan(parsed.values[0][5]));
    EXPECT_EQ(parsed.values[0][6], INFINITY);
    EXPECT_EQ(parsed.values[0][7], -INFINITY);
    EXPECT_EQ(parsed.values[0][8], 1234567.0);
    EXPECT_EQ(parsed.values[0][0], 0.0);
    EXPECT_EQ(parsed.values[10][10], 1.0e7);
  }
}

struct BadField {
  std::string field;  // put in record 40 (line 41), columns 25-39
};

// The quotes keep leading and trailing blanks visible in a failure message, which matters for the
// field that is all blanks.
void PrintTo(const BadField& bad, std::ostream* out) {
  *out << '"' << bad.field << '"';
}

class ResultParserValue : public ::testing::TestWithParam<BadField> {};

TEST_P(ResultParserValue, RefusesWhatIsNotANumberAsWaveboxWritesIt) {
  // A literal of another length would move the line end and be refused for its width, so the test
  // would no longer show anything about the number itself.
  ASSERT_EQ(GetParam().field.size(), 15u);
  const ParseOutcome parsed = parse_result(result_file({{40, GetParam().field}}));
  EXPECT_FALSE(parsed.ok);
  EXPECT_EQ(parsed.line, 41);
  EXPECT_EQ(parsed.reason, "columns 25-39 \"" + GetParam().field + "\" are not a number");
}

// Several of these, such as "+0.9988875", ".9988875", "nan", "inf" and "0x1p3", are numbers to
// strtod, so a parser that relied on it alone would let them through. No name generator is given:
// the cases are numbered, and PrintTo tells them apart.
INSTANTIATE_TEST_SUITE_P(Fields, ResultParserValue,
                         ::testing::Values(BadField{"               "}, BadField{"  0.99 88875   "},
                                           BadField{"  1            "},  // no point
                                           BadField{"  +0.9988875   "}, BadField{"  .9988875     "},
                                           BadField{"  0.9988875E   "}, BadField{"  9.53862E-0x  "},
                                           BadField{"  9.5386222E02 "}, BadField{"  nan          "},
                                           BadField{"  inf          "}, BadField{"  0x1p3        "},
                                           BadField{"  1.0D+00      "},
                                           BadField{"  1,5          "}));

TEST(ResultParser, NamesTheFirstFaultyLine) {
  struct Case {
    std::string bytes;
    // Counted from 1; 0 stands for the file as a whole, as when it is empty.
    int line;
    std::string reason;
  };
  const std::string good = result_file();
  std::string crlf_in_record = good;
  crlf_in_record[41 * 2 + 3] = '\r';
  const std::vector<Case> cases = {
      {"", 0, "the file is empty"},
      {good.substr(0, std::size_t{41} * 7), 8,
       "the file ends after 7 records; a result file has 121"},
      {good + "\r\n", 122, "more than 121 records"},
      {good.substr(0, good.size() - 1), 121, "the record has no line end"},
      {good.substr(0, good.size() - 2) + "\n", 121,
       "the line ends in LF alone where line 1 ends in CR LF"},
      {crlf_in_record, 3, "byte 0x0D is not text"},
      {"\xef\xbb\xbf" + good, 1, "byte 0xEF is not text"},
      {"           0           0  0.0000000E+00\n" + good.substr(41), 2,
       "the line ends in CR LF where line 1 ends in LF alone"},
      {"          -0           0  0.0000000E+00\r\n", 1,
       "columns 1-12 \"          -0\" are not an x index"},
      {"0           0             0.0000000E+00\r\n", 1,
       "columns 1-12 \"0           \" are not an x index"},
      {"           0            0.0000000E+00  \r\n", 1,
       "columns 13-24 \"            \" are not a y index"},
      {"           1           0  0.0000000E+00\r\n", 1, "indices 1 0 where wavebox writes 0 0"},
  };
  for (const Case& c : cases) {
    const ParseOutcome parsed = parse_result(c.bytes);
    EXPECT_FALSE(parsed.ok);
    // The expected reason is printed with a wrong line number to show which case failed, since the
    // loop goes on after a failure.
    EXPECT_EQ(parsed.line, c.line) << c.reason;
    EXPECT_EQ(parsed.reason, c.reason);
  }
}

TEST(ExactEigenstate, ZerosOnTheGridLinesAndOneAtTheCrest) {
  const Grid one = exact_eigenstate(1);
  EXPECT_EQ(one[5][5], 1.0);
  // One grid step is a tenth of the box, so level n has sin(nπx/10)·sin(nπy/10) at indices x and
  // y. Level 1 gives sin(π/10)² at 1, 1 and its crest at 5, 5.
  EXPECT_DOUBLE_EQ(one[1][1], std::sin(std::numbers::pi / 10) * std::sin(std::numbers::pi / 10));
  for (int k = 0; k < 11; ++k) {
    const auto i = static_cast<std::size_t>(k);
    // The edges must be exactly 0. In doubles std::sin(π) is about 1.2e-16, so evaluating the
    // formula directly at index 10 would fail here.
    EXPECT_EQ(one[0][i], 0.0);
    EXPECT_EQ(one[10][i], 0.0);
    EXPECT_EQ(one[i][0], 0.0);
    EXPECT_EQ(one[i][10], 0.0);
  }
  const Grid three = exact_eigenstate(3);
  EXPECT_EQ(three[5][5], 1.0);  // sin(1.5π)² = (-1)²
  // The x factor is sin(3π · 0.2) = sin(0.6π) and the y factor is sin(1.5π) = -1, hence the minus
  // sign.
  EXPECT_DOUBLE_EQ(three[2][5], -std::sin(0.6 * std::numbers::pi));
  EXPECT_EQ(exact_eigenstate(-3), three);  // both factors change sign
  // At level 10 each factor is the sine of a whole multiple of π, so the whole grid is 0 and not
  // just its edges.
  const Grid ten = exact_eigenstate(10);
  for (const auto& column : ten) {
    for (const double v : column) EXPECT_EQ(v, 0.0);
  }
  // 2147483647 ≡ 7 (mod 20): the same grid as level 7, exactly.
  EXPECT_EQ(exact_eigenstate(2147483647), exact_eigenstate(7));
  // The smallest int, written as a difference because 2147483648 does not fit an int. It cannot be
  // negated either, so the level has to be reduced without taking its absolute value as an int:
  // -2147483648 ≡ -8 ≡ 12 (mod 20).
  EXPECT_EQ(exact_eigenstate(-2147483647 - 1), exact_eigenstate(12));
}

TEST(Picture, ScalesAreSymmetricAndTheDifferenceHasItsOwn) {
  Grid file = exact_eigenstate(1);
  // The crest is lowered a little and one corner cell made negative, so the file's range, its
  // largest magnitude and its worst difference come from known cells.
  file[5][5] = 0.9988875;
  file[1][1] = -0.5;
  const Picture alone = make_picture("r.txt", file, std::nullopt);
  ASSERT_EQ(alone.panels.size(), 1u);
  // The scale is the largest magnitude in the panel: 0.9988875 beats |-0.5|.
  EXPECT_EQ(alone.panels[0].scale, 0.9988875);
  EXPECT_EQ(alone.title,
            (std::vector<std::string>{"r.txt", "real part after one period: -0.5 to 0.9988875"}));
  const Picture compared = make_picture("r.txt", file, 1);
  ASSERT_EQ(compared.panels.size(), 3u);
  // With a level the file and exact panels share one scale, so equal colours mean equal values.
  // The exact crest of 1 sets it, although the file alone would have 0.9988875.
  EXPECT_EQ(compared.panels[0].scale, 1.0);
  EXPECT_EQ(compared.panels[1].scale, 1.0);
  // The difference is file minus exact: at 1, 1 it is -0.5 - 0.0955 = -0.5955, far larger than the
  // -0.0011125 at the crest. The scale is its magnitude.
  const double worst = -0.5 - exact_eigenstate(1)[1][1];
  EXPECT_EQ(compared.panels[2].scale, -worst);
  EXPECT_EQ(compared.panels[2].values[5][5], 0.9988875 - 1.0);
  EXPECT_EQ(compared.title[1],
            "level 1: largest |file − exact| = " + format_number(-worst, 4) + " at x 1, y 1");
  EXPECT_EQ(compared.panels[1].title, "exact sin(πx)·sin(πy): 0 to 1");

  Grid flat{};  // all zeros: a scale of 1, not 0
  EXPECT_EQ(make_picture("f", flat, std::nullopt).panels[0].scale, 1.0);
  flat[3][3] = NAN;
  flat[4][4] = INFINITY;
  flat[5][5] = -2;
  const Picture odd = make_picture("f", flat, std::nullopt);
  EXPECT_TRUE(odd.any_nan);
  EXPECT_TRUE(odd.any_infinite);
  EXPECT_EQ(odd.panels[0].scale, 2.0);  // infinities drawn at the ends, not the scale
  EXPECT_EQ(odd.title[1], "real part after one period: -2 to Infinity, 1 NaN cell (grey)");
  // With a level, a NaN difference is left out of the largest and counted.
  flat[4][4] = 0.5;
  // The exact grid of level 10 is all zeros, so each difference is the file's own value: |-2| at
  // 5, 5 beats 0.5 at 4, 4, and the NaN at 3, 3 is only counted.
  EXPECT_EQ(make_picture("f", flat, 10).title[1],
            "level 10: largest |file − exact| = 2 at x 5, y 5 (1 NaN left out)");
}

TEST(SafeText, ControlsAndBrokenUtf8BecomeQuestionMarks) {
  EXPECT_EQ(printable("Result.txt"), "Result.txt");
  EXPECT_EQ(printable("a\nb\tc\x1b[31m\x7f"), "a?b?c?[31m?");
  EXPECT_EQ(printable("π·x"), "π·x");
  // The literal is split because a hex escape takes in every hex digit that follows: "\x9b2J"
  // would be read as the escape \x9b2 and a J.
  EXPECT_EQ(printable("\xc2\x9b"
                      "2J"),
            "?2J");                                  // U+009B, a C1 control: one mark
  // Malformed input gets one mark for each byte, unlike the well-formed control above, which gets
  // one for its whole two-byte sequence.
  EXPECT_EQ(printable("\xff\xc3"), "??");            // not UTF-8
  EXPECT_EQ(printable("\xc0\xaf"), "??");            // an overlong '/'
  EXPECT_EQ(printable("\xed\xa0\x80"), "???");       // a surrogate
  EXPECT_EQ(printable("\xf4\x90\x80\x80"), "????");  // past U+10FFFF
  EXPECT_EQ(printable("\xf0\x9f\x98\x80"), "\xf0\x9f\x98\x80");
}

TEST(SafeText, GnuplotLiteralsJoinEachQuoteOnAsAStringOfItsOwn) {
  EXPECT_EQ(gnuplot_quoted("Result.txt"), "'Result.txt'");
  // A quote closes the single-quoted string, is added as a double-quoted one, and a new
  // single-quoted string opens for the rest, all joined by gnuplot's dot operator.
  EXPECT_EQ(gnuplot_quoted("it's"), "'it' . \"'\" . 's'");
  EXPECT_EQ(gnuplot_quoted("`rm x` @m $d \\n {x}^_ #"), "'`rm x` @m $d \\n {x}^_ #'");
  // Control characters are replaced as in printable, so a literal cannot spread over two script
  // lines.
  EXPECT_EQ(gnuplot_quoted("a\nb"), "'a?b'");
}

// The path of a program on PATH, or empty.
std::string on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  const std::string folders = path != nullptr ? path : "";
  for (std::size_t at = 0; at <= folders.size();) {
    // The last folder has no colon after it; find then returns npos, and min brings that back to
    // the end of the string.
    const std::size_t end = std::min(folders.find(':', at), folders.size());
    std::string candidate = folders.substr(at, end - at) + "/" + program;
    // An empty PATH entry is skipped; it would otherwise give "/gnuplot", a file in the root
    // folder.
    if (end > at && access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "";
}

TEST(SafeText, GnuplotReadsEveryLiteralBackAsTheText) {
  const std::string gnuplot = on_path("gnuplot");
  ASSERT_FALSE(gnuplot.empty()) << "gnuplot is not installed (Debian package gnuplot-nox)";
  const std::vector<std::string> names = {"Result.txt",
                                          "it's",
                                          "''",
                                          "''''",
                                          "a'''b'",
                                          "'",
                                          "x' . system('id') . '",
                                          "`id`",
                                          "@x",
                                          "$x",
                                          "\\",
                                          "ends in \\",
                                          "a\"b\"",
                                          "# not a comment",
                                          "; print 1",
                                          "π·x",
                                          "{/Symbol p}^2_x",
                                          "\x1b[31mred",
                                          "a\nprint 'x'"};
  std::string script;
  std::string expected;
  for (const std::string& name : names) {
    // One gnuplot run prints all the names in order, so a literal that ended early or ran on would
    // upset the output as a whole.
    script += "print " + gnuplot_quoted(name) + "\n";
    // The text expected back is the printable form, not the raw name: the last one returns as
    // "a?print 'x'" on one line.
    expected += printable(name) + "\n";
  }
  wavebox::testing::ChildOptions options;
  // This option keeps gnuplot from loading the system's or user's start-up files, which could
  // print or change settings. With no script named, it reads its commands from standard input.
  options.argv = {gnuplot, "--default-settings"};
  options.input = script;
  const wavebox::testing::ChildResult run = wavebox::testing::run_child(options);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, expected);  // gnuplot prints on standard error
}

TEST(Script, FileNameStaysInsideItsLiteral) {
  const Grid grid = exact_eigenstate(3);
  const std::string plain = gnuplot_script(make_picture("Result.txt", grid, 3));
  // The name begins and ends with a quote and holds line breaks followed by a shell escape and a
  // print command, which would run if the literal were left open or the breaks were kept.
  const std::string name = "x'\n!rm -rf y\nprint `id` @z\r'";
  const std::string hostile = gnuplot_script(make_picture(name, grid, 3));
  // The same commands in the same order: only the quoted name differs.
  const auto lines = [](const std::string& script) {
    return static_cast<int>(std::count(script.begin(), script.end(), '\n'));
  };
  EXPECT_EQ(lines(hostile), lines(plain));
  // The name's last character is a quote, so an empty '' follows it before the script joins on its
  // own "\n".
  EXPECT_NE(hostile.find("set multiplot title 'x' . \"'\" . '?!rm -rf y?print `id` @z?' . \"'\" "
                         ". '' . \"\\n\" . "),
            std::string::npos)
      << hostile;
  // The picture goes to standard output: the script names no file.
  EXPECT_EQ(plain.find("set output"), std::string::npos);
  EXPECT_NE(plain.find("set terminal pngcairo size 1980,620"), std::string::npos);
  EXPECT_EQ(std::count(plain.begin(), plain.end(), '\r'), 0);
}

TEST(CommandLine, OptionsAndTheirForms) {
  const auto parse = [](const std::vector<std::string>& arguments) {
    return parse_options(arguments);
  };
  OptionsOutcome o = parse({});
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.options.input, "Result.txt");
  EXPECT_EQ(o.options.action, Action::picture);
  // A value may start with a minus sign: -7 is taken as the level and not as another option.
  o = parse({"--level=-7", "-o", "p.png", "r.txt"});
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.options.level, -7);
  EXPECT_EQ(o.options.output, "p.png");
  EXPECT_EQ(o.options.input, "r.txt");
  // After "--" a name that starts with a dash is the input file.
  o = parse({"--terminal", "--values", "--level", "+3", "--", "-r.txt"});
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.options.action, Action::terminal);
  EXPECT_TRUE(o.options.values);
  EXPECT_EQ(o.options.level, 3);
  EXPECT_EQ(o.options.input, "-r.txt");
  EXPECT_EQ(parse({"--output", "o.png"}).options.output, "o.png");
  EXPECT_EQ(parse({"-o=x"}).options.output, "=x");  // a short option keeps all that follows
  EXPECT_EQ(parse({"-"}).options.input, "-");       // a file named "-", not standard input
  // Help is chosen even though three file names are given, and below it --version wins over the
  // unknown option that follows it.
  EXPECT_EQ(parse({"x", "--help", "y", "z"}).options.action, Action::help);
  EXPECT_EQ(parse({"--version", "--nonsense"}).options.action, Action::version);
  // A level takes at most one sign and no leading blank. strtol would skip the blank in " 3", so
  // that has to be refused separately.
  EXPECT_NE(parse({"--level", "--3"}).error, "");
  EXPECT_NE(parse({"--level", "++3"}).error, "");
  EXPECT_NE(parse({"--level", "+-3"}).error, "");
  EXPECT_NE(parse({"--level", " 3"}).error, "");
  // A long option must match in full; a known name with a letter added is an error.
  EXPECT_NE(parse({"--levels=3"}).error, "");
  EXPECT_NE(parse({"--terminals"}).error, "");
}

TEST(CommandLine, DefaultPictureName) {
  // A final ".txt" in any letter case is replaced, even when it is the whole name; otherwise
  // ".png" is added at the end, so "a.txt.gz" keeps all its parts.
  EXPECT_EQ(default_output_name("Result.txt"), "Result.png");
  EXPECT_EQ(default_output_name("runs/level3.TxT"), "runs/level3.png");
  EXPECT_EQ(default_output_name("level3"), "level3.png");
  EXPECT_EQ(default_output_name("a.txt.gz"), "a.txt.gz.png");
  EXPECT_EQ(default_output_name(".txt"), ".png");
  EXPECT_EQ(default_output_name("txt"), "txt.png");
}

// A real 2 x 1 PNG, written by libpng.
std::string small_png() {
  png_image image{};
  // libpng's simplified API requires the version to be set and the rest of the structure zeroed
  // before the first call.
  image.version = PNG_IMAGE_VERSION;
  image.width = 2;
  image.height = 1;
  image.format = PNG_FORMAT_RGB;
  const unsigned char pixels[6] = {255, 0, 0, 0, 0, 255};
  png_alloc_size_t size = 0;
  // With no buffer this call only works out the size, which the second call then needs as the room
  // it may fill.
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, nullptr);
  std::string bytes(size, '\0');
  // A failed write gives an empty string, which the size assertion in the test below catches.
  if (png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels, 0, nullptr) == 0) return {};
  bytes.resize(size);
  return bytes;
}

TEST(PngCheck, OnlyAWholePngPasses) {
  const std::string png = small_png();
  // This also makes sure that the loop of cuts below has something to cut.
  ASSERT_GT(png.size(), 40u);
  EXPECT_TRUE(is_complete_png(png));
  EXPECT_FALSE(is_complete_png(""));
  // Eight bytes are the PNG signature alone, so recognising the start of the file is not enough.
  EXPECT_FALSE(is_complete_png(png.substr(0, 8)));
  // Steps of 7 sample cuts within and between chunks; the loop can step over the loss of just the
  // last byte, so that is checked after it.
  for (std::size_t cut = 9; cut < png.size(); cut += 7) {
    EXPECT_FALSE(is_complete_png(png.substr(0, cut))) << cut;
  }
  EXPECT_FALSE(is_complete_png(png.substr(0, png.size() - 1)));
  EXPECT_FALSE(is_complete_png(png + "x"));
  EXPECT_FALSE(is_complete_png(png + png));
  std::string flipped = png;
  // One flipped bit leaves the length unchanged, so only looking at the contents, such as the CRC
  // that ends each PNG chunk, can reveal it.
  flipped[png.size() / 2] = static_cast<char>(flipped[png.size() / 2] ^ 1);
  EXPECT_FALSE(is_complete_png(flipped));
}

TEST(Palette, DivergesFromWhiteAtZero) {
  EXPECT_EQ(palette_colour(0.0), (Rgb{247, 247, 247}));
  EXPECT_EQ(palette_colour(1.0), palette_stops.back().colour);
  EXPECT_EQ(palette_colour(-1.0), palette_stops.front().colour);
  // Values beyond the ends take the end colour, which is also how an infinite cell can be drawn on
  // a finite scale.
  EXPECT_EQ(palette_colour(5.0), palette_stops.back().colour);
  EXPECT_EQ(palette_colour(-0.25), (Rgb{157, 197, 221}));  // halfway between two stops
  const Rgb warm = palette_colour(0.5);
  const Rgb cool = palette_colour(-0.5);
  EXPECT_GT(warm.r, warm.b);
  EXPECT_GT(cool.b, cool.r);
  // Each channel takes two digits, so 5 has to become "05"; without the zero the string would be
  // one digit short.
  EXPECT_EQ(hex_colour({5, 48, 255}), "#0530ff");
}

}  // namespace
}  // namespace wavebox::plot
