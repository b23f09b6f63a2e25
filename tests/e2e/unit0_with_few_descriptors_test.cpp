// RTEUNIT0 when the run has (almost) no descriptor left: a diagnostic its
// file refuses still reaches the standard error the run started with, and
// a file that takes it still gets it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/shell.h"

namespace wavebox::testing {
namespace {

const std::string syntax_line =
    "runmsg: severe (59): list-directed I/O syntax error, unit -4, file CONIN$\r\r\n";

// A bad level at the first prompt (no Result.txt open yet), and a bad
// closing entry with Result.txt open: either way the file named by RTEUNIT0
// takes the last descriptor the limit allows.
struct FewDescriptors {
  const char* what;
  const char* input;
  rlim_t limit;
  bool traceback;
};
constexpr FewDescriptors few_descriptor_rows[] = {
    {"a bad level, 4 descriptors", "x\n", 4, false},
    {"a bad closing entry, 5 descriptors", "1\ny\n", 5, false},
    {"a bad closing entry, 5 descriptors, with the traceback", "1\ny\n", 5, true},
};

// Set in the child right before the exec: only the standard descriptors
// stay open, and no more than `limit` may be.
std::function<void()> descriptor_limit(rlim_t limit) {
  return [limit] {
    close_range(3, ~0U, 0);
    const rlimit few{limit, limit};
    if (setrlimit(RLIMIT_NOFILE, &few) != 0) _exit(125);
  };
}

ChildOptions options_for(const FewDescriptors& row, const TempDir& dir, const std::string& unit0) {
  ChildOptions options{.input = row.input, .env = {"RTEUNIT0=" + unit0}, .cwd = dir.path()};
  if (!row.traceback) options.env.emplace_back("RTE_DISABLE_STACK_TRACE=1");
  options.in_child = descriptor_limit(row.limit);
  return options;
}

// What standard error (or the file) shows: the whole line, or with the
// traceback the line and the traceback's last line after it.
void expect_diagnostic(const std::string& shown, const FewDescriptors& row) {
  if (!row.traceback) {
    EXPECT_EQ(shown, syntax_line) << row.what;
    return;
  }
  EXPECT_EQ(shown.substr(0, syntax_line.size()), syntax_line) << row.what << ": " << shown;
  EXPECT_NE(shown.find("\r\nIncrementally linked image--PC correlation disabled.\r\n"),
            std::string::npos)
      << row.what << ": " << shown;
}

std::string few_descriptors_skip_reason() {
#ifdef WAVEBOX_SANITIZED
  return "the sanitizers' own run-time needs descriptors of its own to check a call, and under "
         "this limit finds none";
#endif
  return wavebox_is_emulated() ? "the emulator needs descriptors of its own under the limit" : "";
}

TEST(Unit0WithFewDescriptors, RefusedDiagnosticReachesStandardError) {
  const std::string skip = few_descriptors_skip_reason();
  if (!skip.empty()) GTEST_SKIP() << skip;
  for (const FewDescriptors& row : few_descriptor_rows) {
    TempDir dir;
    const ChildResult run = run_child(options_for(row, dir, "/dev/full"));
    expect_diagnostic(run.err, row);
    EXPECT_EQ(run.exit_code, 59) << row.what;
  }
}

TEST(Unit0WithFewDescriptors, WritableFileStillGetsTheDiagnostic) {
  const std::string skip = few_descriptors_skip_reason();
  if (!skip.empty()) GTEST_SKIP() << skip;
  for (const FewDescriptors& row : few_descriptor_rows) {
    TempDir dir;
    const std::string unit0 = dir.file("unit0.txt");
    const ChildResult run = run_child(options_for(row, dir, unit0));
    EXPECT_EQ(run.err, "") << row.what;
    expect_diagnostic(read_file(unit0), row);
    EXPECT_EQ(run.exit_code, 59) << row.what;
  }
}

// ---- A call that fails with EMFILE, chosen by strace --------------------

// The calls that may ask for a descriptor besides an open, each traced.
const std::string descriptor_calls = "fcntl,dup,dup2,dup3";

// Runs wavebox under strace, which writes its trace of the opens and
// descriptor calls into `trace` and injects as `inject` says (nothing when
// empty). Quiet, strace writes nothing of its own to standard error.
ChildResult run_traced(const std::string& cwd, const std::string& trace,
                       const std::string& inject) {
  std::vector<std::string> argv = {
      "/usr/bin/strace", "-qq", "-o", trace, "-e", "trace=openat," + descriptor_calls};
  if (!inject.empty()) argv.insert(argv.end(), {"-e", inject});
  argv.push_back(wavebox_path());
  return run_child({.argv = argv,
                    .input = "1\ny\n",
                    .env = {"RTEUNIT0=/dev/full", "RTE_DISABLE_STACK_TRACE=1"},
                    .cwd = cwd});
}

// Each call of `descriptor_calls` the traced run made after it opened
// RTEUNIT0's file, as strace counts it: the call's name and its number
// among the calls of that name.
std::vector<std::pair<std::string, int>> calls_after_the_open(const std::string& trace) {
  std::ifstream lines(trace);
  std::map<std::string, int> counted;
  std::vector<std::pair<std::string, int>> after;
  bool opened = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("openat(", 0) == 0) {
      opened = opened || line.find("\"/dev/full\"") != std::string::npos;
      continue;
    }
    const std::size_t paren = line.find('(');
    if (paren == std::string::npos) continue;
    const std::string name = line.substr(0, paren);
    if (("," + descriptor_calls + ",").find("," + name + ",") == std::string::npos) continue;
    const int number = ++counted[name];
    if (opened) after.emplace_back(name, number);
  }
  EXPECT_TRUE(opened) << "the traced run never opened /dev/full";
  return after;
}

// Whichever descriptor call after the open of RTEUNIT0's file fails with
// EMFILE, the diagnostic that file refuses reaches standard error.
TEST(Unit0WithFewDescriptors, InjectedEmfileAfterTheOpen) {
  const std::string skip = strace_skip_reason();
  if (!skip.empty()) GTEST_SKIP() << skip;
  TempDir dir;
  const std::string trace = dir.file("trace");
  const ChildResult plain = run_traced(dir.path(), trace, "");
  EXPECT_EQ(plain.err, syntax_line);
  EXPECT_EQ(plain.exit_code, 59);
  for (const auto& [name, number] : calls_after_the_open(trace)) {
    const std::string inject = "inject=" + name + ":error=EMFILE:when=" + std::to_string(number);
    TempDir run_dir;
    const ChildResult run = run_traced(run_dir.path(), run_dir.file("trace"), inject);
    EXPECT_EQ(run.err, syntax_line) << inject;
    EXPECT_EQ(run.exit_code, 59) << inject;
    const std::string injected = read_file(run_dir.file("trace"));
    EXPECT_NE(injected.find("EMFILE (Too many open files) (INJECTED)"), std::string::npos)
        << inject << ": " << injected;
  }
}

}  // namespace
}  // namespace wavebox::testing
