// wavebox-plot started with SIGHUP or SIGINT ignored (nohup, a script's
// background job): the signal stays ignored while gnuplot runs, and the
// picture is written. One that is not ignored still ends the run, leaving
// no temporary file.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/plot/plot_test_support.h"

namespace wavebox::testing {
namespace {

struct SignalCase {
  std::string label;
  int signal;
  bool ignored;  // at start, by the caller
};

void PrintTo(const SignalCase& signal, std::ostream* out) {
  *out << signal.label;
}

class PlotSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(PlotSignal, WhileGnuplotRuns) {
  TempDir dir;
  wavebox_result(dir, 3);
  ASSERT_EQ(run_plot({"-o", "reference.png"}, dir.path()).exit_code, 0);
  const std::string picture = read_file(dir.file("reference.png"));
  write_file(dir.file("Result.png"), "an older picture");
  ChildOptions options;
  // The stand-in sends the signal to wavebox-plot, its parent, while it
  // runs, and then writes a complete picture.
  options.env = {fake_gnuplot(dir, "kill -" + std::to_string(GetParam().signal) +
                                       " $PPID\n/bin/cat '" + dir.file("reference.png") + "'\n")};
  if (GetParam().ignored) {
    const int signal = GetParam().signal;
    options.in_child = [signal] { std::signal(signal, SIG_IGN); };
  }
  const ChildResult run = run_plot({"Result.txt"}, dir.path(), options);
  if (GetParam().ignored) {
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(read_file(dir.file("Result.png")) == picture);
  } else {
    EXPECT_EQ(run.signal, GetParam().signal);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(dir.file("Result.png")), "an older picture");
  }
  EXPECT_EQ(folder_names(dir.path()),
            (std::vector<std::string>{"Result.png", "Result.txt", "bin", "reference.png"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, PlotSignal,
                         ::testing::Values(SignalCase{"HangUpIgnored", SIGHUP, true},
                                           SignalCase{"InterruptIgnored", SIGINT, true},
                                           SignalCase{"HangUpNotIgnored", SIGHUP, false},
                                           SignalCase{"InterruptNotIgnored", SIGINT, false}),
                         [](const auto& test) { return test.param.label; });

}  // namespace
}  // namespace wavebox::testing
