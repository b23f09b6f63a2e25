// What wavebox-plot refuses, from outside: malformed result files, a missing
// or failing gnuplot, bad command lines. Each ends with status 2, one line
// on standard error, and no picture or temporary file left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/plot/plot_test_support.h"

namespace wavebox::testing {
namespace {

// The records of a real result file, each without its line end.
std::vector<std::string> records_of(const std::string& file) {
  std::vector<std::string> records;
  for (std::size_t at = 0; at < file.size();) {
    const std::size_t end = file.find("\r\n", at);
    records.push_back(file.substr(at, end - at));
    at = end + 2;
  }
  return records;
}

std::string joined(const std::vector<std::string>& records, const std::string& end = "\r\n") {
  std::string file;
  for (const std::string& record : records) file += record + end;
  return file;
}

struct BadFile {
  std::string label;
  std::string (*make)(const std::string& good);  // from a good level-3 file
  std::string message;                           // after "wavebox-plot: bad.txt: "
};

void PrintTo(const BadFile& bad, std::ostream* out) {
  *out << bad.label;
}

const std::vector<BadFile>& bad_files() {
  static const std::vector<BadFile> cases = {
      {"Empty", [](const std::string&) { return std::string(); },
       "not a wavebox result file: the file is empty"},
      {"TooFewRecords",
       [](const std::string& good) {
         auto records = records_of(good);
         records.pop_back();
         return joined(records);
       },
       "not a wavebox result file: line 121: the file ends after 120 records; a result file "
       "has 121"},
      {"TooManyRecords", [](const std::string& good) { return good + good.substr(0, 41); },
       "not a wavebox result file: line 122: more than 121 records"},
      {"NoLineEndAtTheEnd", [](const std::string& good) { return good.substr(0, good.size() - 2); },
       "not a wavebox result file: line 121: the record has no line end"},
      {"ValueNotANumber",
       [](const std::string& good) {
         auto records = records_of(good);
         records[60].replace(24, 15, "  0.89x9454    ");
         return joined(records);
       },
       "not a wavebox result file: line 61: columns 25-39 \"  0.89x9454    \" are not a number"},
      {"ValueBlank",
       [](const std::string& good) {
         auto records = records_of(good);
         records[7].replace(24, 15, std::string(15, ' '));
         return joined(records);
       },
       "not a wavebox result file: line 8: columns 25-39 \"               \" are not a "
       "number"},
      {"IndexNotANumber",
       [](const std::string& good) {
         auto records = records_of(good);
         records[3].replace(0, 12, "          x0");
         return joined(records);
       },
       "not a wavebox result file: line 4: columns 1-12 \"          x0\" are not an x index"},
      {"IndicesOutOfOrder",
       [](const std::string& good) {
         auto records = records_of(good);
         std::swap(records[12], records[13]);
         return joined(records);
       },
       "not a wavebox result file: line 13: indices 1 2 where wavebox writes 1 1"},
      {"IndicesSwapped",
       [](const std::string& good) {
         auto records = records_of(good);
         for (auto& record : records)
           record = record.substr(12, 12) + record.substr(0, 12) + record.substr(24);
         return joined(records);
       },
       "not a wavebox result file: line 2: indices 1 0 where wavebox writes 0 1"},
      {"RecordTooLong",
       [](const std::string& good) {
         auto records = records_of(good);
         records[99] += " ";
         return joined(records);
       },
       "not a wavebox result file: line 100: the record is 40 characters long; a result record "
       "has 39"},
      {"MixedLineEnds",
       [](const std::string& good) {
         auto records = records_of(good);
         return joined({records.begin(), records.begin() + 50}) +
                joined({records.begin() + 50, records.end()}, "\n");
       },
       "not a wavebox result file: line 51: the line ends in LF alone where line 1 ends in CR LF"},
      {"BinaryPng",
       [](const std::string&) { return std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16); },
       "not a wavebox result file: line 1: byte 0x89 is not text"},
      {"NulInARecord",
       [](const std::string& good) {
         std::string bad = good;
         bad[41 * 5 + 30] = '\0';
         return bad;
       },
       "not a wavebox result file: line 6: byte 0x00 is not text"},
      {"ResultOfAnotherProgram",
       [](const std::string&) { return std::string("x y value\r\n0 0 0.0\r\n"); },
       "not a wavebox result file: line 1: the record is 9 characters long; a result record "
       "has 39"},
  };
  return cases;
}

class PlotRefuses : public ::testing::TestWithParam<BadFile> {};

TEST_P(PlotRefuses, MalformedResultFile) {
  TempDir dir;
  const std::string good = wavebox_result(dir, 3);
  std::filesystem::remove(dir.file("Result.txt"));
  write_file(dir.file("bad.txt"), GetParam().make(good));
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"bad.txt"}, std::vector<std::string>{"--terminal", "bad.txt"},
        std::vector<std::string>{"--level", "3", "-o", "x.png", "bad.txt"}}) {
    const ChildResult run = run_plot(arguments, dir.path());
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err, "wavebox-plot: bad.txt: " + GetParam().message + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"bad.txt"});
  }
}

INSTANTIATE_TEST_SUITE_P(Files, PlotRefuses, ::testing::ValuesIn(bad_files()),
                         [](const auto& test) { return test.param.label; });

TEST(PlotRefusesFile, MissingOrUnreadable) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("folder.txt"));
  ChildResult run = run_plot({"missing.txt"}, dir.path());
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, "wavebox-plot: missing.txt: cannot read: No such file or directory\n");
  run = run_plot({"folder.txt"}, dir.path());
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, "wavebox-plot: folder.txt: cannot read: Is a directory\n");
  run = run_plot({}, dir.path());  // Result.txt by default
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, "wavebox-plot: Result.txt: cannot read: No such file or directory\n");
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"folder.txt"});
}

TEST(PlotRefusesFile, LineFeedAloneIsAcceptedThroughout) {
  TempDir dir;
  const std::string good = wavebox_result(dir, 3);
  write_file(dir.file("unix.txt"), joined(records_of(good), "\n"));
  const ChildResult run = run_plot({"unix.txt"}, dir.path());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(file_exists(dir.file("unix.png")));
}

TEST(PlotRefusesFile, PictureWouldReplaceTheResultFile) {
  TempDir dir;
  const std::string good = wavebox_result(dir, 3);
  const ChildResult run = run_plot({"-o", "./Result.txt", "Result.txt"}, dir.path());
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err,
            "wavebox-plot: ./Result.txt: that is the result file itself; name another picture\n");
  EXPECT_EQ(read_file(dir.file("Result.txt")), good);
}

struct GnuplotCase {
  std::string label;
  std::string body;  // the fake gnuplot's script after reading its input; empty: no gnuplot
  std::string message;
};

void PrintTo(const GnuplotCase& gnuplot, std::ostream* out) {
  *out << gnuplot.label;
}

class PlotGnuplot : public ::testing::TestWithParam<GnuplotCase> {};

TEST_P(PlotGnuplot, FailureLeavesNoPictureAndTheOlderOneAsItWas) {
  TempDir dir;
  wavebox_result(dir, 1);
  write_file(dir.file("Result.png"), "an older picture");
  ChildOptions options;
  if (GetParam().body.empty()) {
    std::filesystem::create_directory(dir.file("bin"));
    options.env = {"PATH=" + dir.file("bin")};
  } else {
    options.env = {fake_gnuplot(dir, GetParam().body)};
  }
  const ChildResult run = run_plot({"Result.txt"}, dir.path(), options);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, "wavebox-plot: " + GetParam().message + "\n");
  EXPECT_EQ(read_file(dir.file("Result.png")), "an older picture");
  EXPECT_EQ(folder_names(dir.path()),
            (std::vector<std::string>{"Result.png", "Result.txt", "bin"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlotGnuplot,
    ::testing::Values(
        GnuplotCase{"Missing", "", "gnuplot not found; install the gnuplot-nox package"},
        GnuplotCase{"FailsAfterAPartialPicture",
                    "printf '\\211PNG\\r\\n\\032\\nhalf'\necho 'gnuplot> set tarmac'>&2\n"
                    "echo '         line 0: unrecognized option' >&2\nexit 1\n",
                    "gnuplot failed (exit status 1): line 0: unrecognized option"},
        GnuplotCase{"SucceedsWithATruncatedPicture",
                    "printf '\\211PNG\\r\\n\\032\\n\\0\\0\\0\\rIHDR'\nexit 0\n",
                    "gnuplot wrote no complete PNG"},
        GnuplotCase{"SucceedsWithNothing", "exit 0\n", "gnuplot wrote no complete PNG"},
        GnuplotCase{"KilledBySignal", "kill -KILL $$\n", "gnuplot was ended by signal 9"}),
    [](const auto& test) { return test.param.label; });

TEST(PlotGnuplot, SignalWhileGnuplotRunsLeavesNoTemporaryFile) {
  TempDir dir;
  wavebox_result(dir, 1);
  write_file(dir.file("Result.png"), "an older picture");
  ChildOptions options;
  // The stand-in has begun a picture when wavebox-plot, its parent, is told
  // to stop.
  options.env = {fake_gnuplot(dir, "printf '\\211PNG'\nkill -TERM $PPID\nexit 0\n")};
  const ChildResult run = run_plot({"Result.txt"}, dir.path(), options);
  EXPECT_EQ(run.signal, SIGTERM);
  EXPECT_EQ(read_file(dir.file("Result.png")), "an older picture");
  EXPECT_EQ(folder_names(dir.path()),
            (std::vector<std::string>{"Result.png", "Result.txt", "bin"}));
}

TEST(PlotGnuplot, OutputFolderThatCannotTakeTheFile) {
  TempDir dir;
  wavebox_result(dir, 1);
  const ChildResult run = run_plot({"-o", "no/such/folder/x.png", "Result.txt"}, dir.path());
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err,
            "wavebox-plot: cannot create a file in no/such/folder: No such file or directory\n");
}

struct UsageCase {
  std::vector<std::string> arguments;
  std::string message;
};

void PrintTo(const UsageCase& usage, std::ostream* out) {
  for (const std::string& argument : usage.arguments) *out << argument << ' ';
}

class PlotUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(PlotUsage, BadCommandLineIsRefusedBeforeAnythingIsRead) {
  TempDir dir;
  const ChildResult run = run_plot(GetParam().arguments, dir.path());
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, "wavebox-plot: " + GetParam().message + "\n");
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(folder_names(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlotUsage,
    ::testing::Values(
        UsageCase{{"--colour"}, "unknown option '--colour' (wavebox-plot --help shows the usage)"},
        UsageCase{{"-x"}, "unknown option '-x' (wavebox-plot --help shows the usage)"},
        UsageCase{{"a.txt", "b.txt"},
                  "one result file at a time: 'b.txt' (wavebox-plot --help shows the usage)"},
        UsageCase{{"--level"}, "--level needs a whole number from -2147483648 to 2147483647"},
        UsageCase{{"--level", "1.5"},
                  "--level needs a whole number from -2147483648 to 2147483647, not '1.5'"},
        UsageCase{{"--level", "+-5"},
                  "--level needs a whole number from -2147483648 to 2147483647, not '+-5'"},
        UsageCase{{"--level=-+5"},
                  "--level needs a whole number from -2147483648 to 2147483647, not '-+5'"},
        UsageCase{{"--level=2147483648"},
                  "--level needs a whole number from -2147483648 to 2147483647, not "
                  "'2147483648'"},
        UsageCase{{"-o"}, "-o needs a file name (wavebox-plot --help shows the usage)"},
        UsageCase{{"--output="},
                  "--output needs a file name (wavebox-plot --help shows the usage)"},
        UsageCase{{"--values"}, "--values goes with --terminal"},
        UsageCase{{"--terminal", "-o", "x.png"},
                  "--terminal draws on standard output; it takes no -o"}));

TEST(PlotUsage, HelpAndVersion) {
  TempDir dir;
  ChildResult run = run_plot({"--help"}, dir.path());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.rfind("Usage: wavebox-plot [-o PICTURE] [--level N] [RESULT]\n", 0), 0u);
  EXPECT_NE(run.out.find("--terminal"), std::string::npos);
  EXPECT_NE(run.out.find("Exit status: 0"), std::string::npos);
  run = run_plot({"--version", "--bogus"}, dir.path());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "wavebox-plot " WAVEBOX_VERSION "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(folder_names(dir.path()).empty());
}

}  // namespace
}  // namespace wavebox::testing
