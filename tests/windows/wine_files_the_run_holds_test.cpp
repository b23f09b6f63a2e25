// wavebox.exe under wine with files the run itself holds already: Result.txt
// given to the run as one of its standard streams by the Linux shell's
// redirect, which no share mode guards, and one file named for two units,
// which the share mode refuses. Each gives its own line and status 30.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace wavebox::testing {
namespace {

const std::string prompt = " Energy level?\r\n";

std::string windows_build() {
  const char* folder = std::getenv("WAVEBOX_WINDOWS_BUILD");
  return folder != nullptr ? folder : "";
}

// A word for the shell, quoted.
std::string quoted(const std::string& word) {
  std::string line = "'";
  for (const char c : word) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return line + "'";
}

// Who opens the redirect's file: the Linux shell, which gives it to wine as
// a host descriptor without a share mode, or wine's cmd, whose open shares
// no writing, as on Windows.
enum class Shell { linux_shell, cmd };

// wavebox.exe in `dir` with the redirect a user types after it, without
// wine's own messages. cmd runs a copy in the folder: it is named there
// without a path to quote.
ChildResult run_redirected(const TempDir& dir, const std::string& redirect,
                           std::vector<std::string> env = {}, Shell shell = Shell::linux_shell) {
  env.emplace_back("WINEDEBUG=-all");
  env.emplace_back("RTE_DISABLE_STACK_TRACE=1");
  const std::string program = windows_build() + "/wavebox.exe";
  std::vector<std::string> argv;
  if (shell == Shell::cmd) {
    std::filesystem::copy_file(program, dir.file("wavebox.exe"));
    argv = {WINE_PROGRAM, "cmd", "/c", "wavebox.exe " + redirect};
  } else {
    argv = {"/bin/sh", "-c", quoted(WINE_PROGRAM) + " " + quoted(program) + " " + redirect};
  }
  return run_child({.argv = argv, .input = "1\n1\n", .env = std::move(env), .cwd = dir.path()});
}

// The folder as Windows programs under wine see it (Z:\...).
std::string windows_name(const std::string& path) {
  const ChildResult run =
      run_child({.argv = {WINE_PROGRAM, "winepath", "-w", path}, .env = {"WINEDEBUG=-all"}});
  std::string name = run.out;
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  return name;
}

// wavebox's own platform line and the open failure after it, as standard
// error shows them in text mode: CR CR LF.
std::string refusal(const std::string& text, const TempDir& dir, int unit,
                    const std::string& file) {
  return "runmsg: " + text + ".\r\r\nrunmsg: severe (30): open failure, unit " +
         std::to_string(unit) + ", file " + windows_name(dir.path()) + "\\" + file + "\r\r\n";
}

class WineFilesTheRunHolds : public ::testing::Test {
 protected:
  void SetUp() override {
    if (windows_build().empty()) GTEST_SKIP() << "skipped: WAVEBOX_WINDOWS_BUILD is not set";
  }
};

// Result.txt behind standard input, output or error: refused before it is
// emptied; the file keeps what the shell and the stream left there. After
// the Linux shell's redirect the connect finds the stream by the file's
// identity; after cmd's the share mode refuses the open, and the line still
// says why.
TEST_F(WineFilesTheRunHolds, ResultFileThatIsAStandardStreamIsRefusedAndKept) {
  const std::string older = "older bytes, no record\r\n";
  struct Row {
    const char* redirect;
    std::string before;  // Result.txt before the run
    std::string out;     // what the test's own pipes see
    bool err_in_file;    // the diagnostic goes into Result.txt, not the pipe
    std::string after;   // Result.txt after the run, the diagnostic aside
  };
  const Row rows[] = {
      {"> Result.txt", older, "", false, prompt},
      {">> Result.txt", older, "", false, older + prompt},
      {"2> Result.txt", older, prompt, true, ""},
      {"2>> Result.txt", older, prompt, true, older},
      {"< Result.txt", "1\n1\n", prompt, false, "1\n1\n"},
  };
  for (const Shell shell : {Shell::linux_shell, Shell::cmd}) {
    for (const Row& row : rows) {
      const std::string what = std::string(shell == Shell::cmd ? "cmd " : "sh ") + row.redirect;
      TempDir dir;
      write_file(dir.file("Result.txt"), row.before);
      const ChildResult run = run_redirected(dir, row.redirect, {}, shell);
      const std::string diagnostic =
          refusal("The file is one of this run's own standard streams", dir, 1, "Result.txt");
      EXPECT_EQ(run.exit_code, 30) << what;
      EXPECT_EQ(run.out, row.out) << what;
      EXPECT_EQ(run.err, row.err_in_file ? "" : diagnostic) << what;
      EXPECT_EQ(read_file(dir.file("Result.txt")), row.after + (row.err_in_file ? diagnostic : ""))
          << what;
    }
  }
}

// The answers file that is standard input's own file is read as before.
TEST_F(WineFilesTheRunHolds, StandardInputsFileMayBeTheAnswersFile) {
  TempDir dir;
  write_file(dir.file("answers.txt"), "1\n1\n");
  const ChildResult run = run_redirected(dir, "< answers.txt", {"RTE_READ=answers.txt"});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, wavebox_dialogue);
  EXPECT_EQ(read_file(dir.file("Result.txt")).size(), 4961u);
}

// One file named for two units: the share mode refuses the second open,
// and the line says that this run holds the file, not another process.
TEST_F(WineFilesTheRunHolds, FileConnectedOnTwoUnitsSaysTheRunHoldsIt) {
  struct Row {
    std::vector<std::string> env;
    std::string file;  // the file both units name
    int refused_unit;
    std::string out;
  };
  const Row rows[] = {
      {{"RTE_PRINT=Result.txt"}, "Result.txt", 1, ""},
      {{"RTE_READ=Result.txt"}, "Result.txt", 1, prompt},
      {{"RTE_PRINT=shared.txt", "RTE_READ=shared.txt"}, "shared.txt", -4, ""},
  };
  for (const Row& row : rows) {
    TempDir dir;
    write_file(dir.file(row.file), "1\n1\n");
    const ChildResult run = run_redirected(dir, "", row.env);
    EXPECT_EQ(run.err,
              refusal("The file is held by this run already", dir, row.refused_unit, row.file))
        << row.env[0];
    EXPECT_EQ(run.exit_code, 30) << row.env[0];
    EXPECT_EQ(run.out, row.out) << row.env[0];
  }
}

}  // namespace
}  // namespace wavebox::testing
