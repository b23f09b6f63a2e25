// The two options every Unix command answers, from outside: what they print,
// their statuses, and that they touch nothing else; any other argument is
// passed over and the dialogue runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/child_process.h"

namespace wavebox::testing {
namespace {

ChildResult run_with(const TempDir& dir, std::vector<std::string> arguments,
                     ChildOptions options = {}) {
  options.argv = {wavebox_path()};
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  options.cwd = dir.path();
  if (options.input.empty()) options.input = "1\n1\n";
  return run_child(options);
}

// The names in the README's environment table: every row of the table under
// the Environment heading, whatever the variable's prefix.
std::vector<std::string> documented_variables() {
  std::ifstream in(std::string(WAVEBOX_SOURCE_DIR) + "/README.md");
  std::vector<std::string> names;
  std::string line;
  bool in_section = false;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) in_section = line == "## Environment";
    if (in_section && line.rfind("| `", 0) == 0) {
      names.push_back(line.substr(3, line.find('`', 3) - 3));
    }
  }
  return names;
}

TEST(CommandLine, VersionNamesTheProgramAndItsVersion) {
  TempDir dir;
  const ChildResult run = run_with(dir, {"--version"});
  EXPECT_EQ(run.out, "wavebox " WAVEBOX_VERSION "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_FALSE(file_exists(dir.file("Result.txt")));
}

TEST(CommandLine, HelpShowsTheUsageAndRunsNothing) {
  TempDir dir;
  const ChildResult run = run_with(dir, {"--help"});
  EXPECT_EQ(run.out.rfind("Usage: wavebox [--help | --version]\n", 0), 0u) << run.out;
  // Lines as Linux commands write them: LF alone, no CR anywhere.
  EXPECT_EQ(run.out.find('\r'), std::string::npos);
  EXPECT_EQ(run.out.back(), '\n');
  EXPECT_NE(run.out.find("Result.txt"), std::string::npos);
  EXPECT_NE(run.out.find("Exit status: 0"), std::string::npos);
  EXPECT_NE(run.out.find("man wavebox"), std::string::npos);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_FALSE(file_exists(dir.file("Result.txt")));
}

TEST(CommandLine, HelpNamesEveryDocumentedVariable) {
  TempDir dir;
  const std::string help = run_with(dir, {"--help"}).out;
  const std::vector<std::string> names = documented_variables();
  // The table's first and last rows, so that a reader that stops early or
  // reads one prefix only cannot pass.
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "RTE_READ");
  EXPECT_EQ(names.back(), "WAVEBOX_STEP_PATH");
  for (const std::string& name : names) {
    EXPECT_NE(help.find(name), std::string::npos) << name;
  }
}

TEST(CommandLine, AnswerThatCannotBeWrittenFails) {
  TempDir dir;
  for (const char* option : {"--help", "--version"}) {
    const ChildResult run = run_with(dir, {option}, {.stdout_path = "/dev/full"});
    EXPECT_EQ(run.err, "wavebox: cannot write to standard output: No space left on device\n")
        << option;
    EXPECT_EQ(run.exit_code, 38) << option;
  }
}

// Standard output a pipe whose reader has gone: the answer and the run fail
// as writes, with status 38 and their line, instead of dying by SIGPIPE.
TEST(CommandLine, PipeWithoutAReaderIsAWriteError) {
  const auto reader_gone = [] {
    signal(SIGPIPE, SIG_DFL);  // whatever the test runner made of it
    int ends[2];
    if (pipe(ends) != 0) _exit(120);
    close(ends[0]);
    dup2(ends[1], 1);
    close(ends[1]);
  };
  TempDir dir;
  for (const char* option : {"--help", "--version"}) {
    ChildOptions options;
    options.in_child = reader_gone;
    const ChildResult run = run_with(dir, {option}, options);
    EXPECT_EQ(run.signal, 0) << option;
    EXPECT_EQ(run.err, "wavebox: cannot write to standard output: Broken pipe\n") << option;
    EXPECT_EQ(run.exit_code, 38) << option;
  }
  ChildOptions options{.env = {"RTE_DISABLE_STACK_TRACE=1"}};
  options.in_child = reader_gone;
  const ChildResult run = run_with(dir, {}, options);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.err,
            "runmsg: Broken pipe\r\nrunmsg: severe (38): error during write, unit -1, file "
            "CONOUT$\r\r\n");
  EXPECT_EQ(run.exit_code, 38);
}

TEST(CommandLine, OtherArgumentsArePassedOver) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"anything"}, {"-h"}, {"--helpful"}, {"1", "--help"}}) {
    TempDir dir;
    const ChildResult run = run_with(dir, arguments);
    EXPECT_EQ(run.out, wavebox_dialogue) << arguments.front();
    EXPECT_EQ(run.exit_code, 0) << arguments.front();
    EXPECT_EQ(read_file(dir.file("Result.txt")).size(), 4961u) << arguments.front();
  }
}

}  // namespace
}  // namespace wavebox::testing
