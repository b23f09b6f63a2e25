// Files the run itself holds already, from outside: Result.txt given to the
// run as one of its standard streams by a shell redirect, and one file
// named for two of its units. Each is refused with its own line and left as
// it was; a standard stream that is a device, and standard input read as
// the answers file, are used as before.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace wavebox::testing {
namespace {

const std::string prompt = " Energy level?\r\n";

std::string open_failure_line(const TempDir& dir, int unit, const std::string& name) {
  return "runmsg: severe (30): open failure, unit " + std::to_string(unit) + ", file " +
         dir.file(name) + "\r\r\n";
}

// wavebox through the shell with the redirect a user types after it.
ChildResult run_redirected(const TempDir& dir, const std::string& redirect,
                           std::vector<std::string> env = {}) {
  env.emplace_back("RTE_DISABLE_STACK_TRACE=1");
  return run_child({.argv = {"/bin/sh", "-c", wavebox_shell_command() + " " + redirect},
                    .input = "1\n1\n",
                    .env = std::move(env),
                    .cwd = dir.path()});
}

// Result.txt is the file behind standard input, output or error: the
// connect refuses it before it locks or empties anything. What the file
// holds afterwards is what the shell and the stream itself left there:
// the older bytes where the redirect keeps them, the prompt or the
// diagnostic where the stream writes them.
TEST(FilesTheRunHolds, ResultFileThatIsAStandardStreamIsRefusedAndKept) {
  const std::string older = "older bytes, no record\r\n";
  const std::string lines = "runmsg: The file is one of this run's own standard streams\r\n";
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
  for (const Row& row : rows) {
    TempDir dir;
    write_file(dir.file("Result.txt"), row.before);
    const ChildResult run = run_redirected(dir, row.redirect);
    const std::string diagnostic = lines + open_failure_line(dir, 1, "Result.txt");
    EXPECT_EQ(run.exit_code, 30) << row.redirect;
    EXPECT_EQ(run.out, row.out) << row.redirect;
    EXPECT_EQ(run.err, row.err_in_file ? "" : diagnostic) << row.redirect;
    EXPECT_EQ(read_file(dir.file("Result.txt")), row.after + (row.err_in_file ? diagnostic : ""))
        << row.redirect;
  }
}

// What stays as it was: the answers file that is standard input's own file,
// read through /dev/stdin; Result.txt and standard output both /dev/null, a
// device every run may write through.
TEST(FilesTheRunHolds, StandardInputAsAnswersAndADeviceStayUsable) {
  TempDir dir;
  write_file(dir.file("answers.txt"), "1\n1\n");
  const ChildResult read = run_redirected(dir, "< answers.txt", {"RTE_READ=/dev/stdin"});
  EXPECT_EQ(read.err, "");
  EXPECT_EQ(read.exit_code, 0);
  EXPECT_EQ(read.out, wavebox_dialogue);
  EXPECT_EQ(read_file(dir.file("Result.txt")).size(), 4961u);
  EXPECT_EQ(read_file(dir.file("answers.txt")), "1\n1\n");

  TempDir devices;
  ASSERT_EQ(symlink("/dev/null", devices.file("Result.txt").c_str()), 0);
  const ChildResult null = run_redirected(devices, "> /dev/null");
  EXPECT_EQ(null.err, "");
  EXPECT_EQ(null.exit_code, 0);
  struct stat link {};
  ASSERT_EQ(lstat(devices.file("Result.txt").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
}

// One file named for two units of the run: the second connect is refused
// with the line that this run holds it, not another process.
TEST(FilesTheRunHolds, FileConnectedOnTwoUnitsSaysTheRunHoldsIt) {
  const std::string line = "runmsg: The file is held by this run already\r\n";
  struct Row {
    std::vector<std::string> env;
    std::string file;  // the file both units name
    int refused_unit;
    std::string out;
    std::string after;  // the file afterwards: what the first unit left in it
  };
  const Row rows[] = {
      {{"RTE_PRINT=Result.txt"}, "Result.txt", 1, "", prompt},
      {{"RTE_READ=Result.txt"}, "Result.txt", 1, prompt, "1\n1\n"},
      {{"RTE_PRINT=shared.txt", "RTE_READ=shared.txt"}, "shared.txt", -4, "", prompt},
  };
  for (const Row& row : rows) {
    TempDir dir;
    write_file(dir.file(row.file), "1\n1\n");
    const ChildResult run = run_redirected(dir, "", row.env);
    EXPECT_EQ(run.err, line + open_failure_line(dir, row.refused_unit, row.file)) << row.env[0];
    EXPECT_EQ(run.exit_code, 30) << row.env[0];
    EXPECT_EQ(run.out, row.out) << row.env[0];
    EXPECT_EQ(read_file(dir.file(row.file)), row.after) << row.env[0];
  }
}

}  // namespace
}  // namespace wavebox::testing
