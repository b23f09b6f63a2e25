// wavebox.exe under wine beside other writers: a log on standard output
// that others append to, and a Result.txt that another program empties,
// cuts or overwrites in place while the run waits for its closing entry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace wavebox::testing {
namespace {

std::string windows_build() {
  const char* folder = std::getenv("WAVEBOX_WINDOWS_BUILD");
  return folder != nullptr ? folder : "";
}

const std::string prompt = " Energy level?\r\n";
const std::string closing = " Result is saved as Result.txt\r\n Press any key to continue\r\n";

void append_to(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// Waits, by the file's change events, until the file ends with `text`.
bool wait_until_file_ends_with(const std::string& path, const std::string& text) {
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) return false;
  bool found = false;
  if (inotify_add_watch(watch, path.c_str(), IN_MODIFY) >= 0) {
    for (int rounds = 0; rounds < 1000; ++rounds) {
      const std::string now = read_file(path);
      found = now.size() >= text.size() &&
              now.compare(now.size() - text.size(), text.size(), text) == 0;
      if (found) break;
      pollfd ready{watch, POLLIN, 0};
      if (poll(&ready, 1, 60000) <= 0) break;
      char events[4096];
      while (read(watch, events, sizeof events) > 0) {
      }
    }
  }
  close(watch);
  return found;
}

class WineFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (windows_build().empty()) GTEST_SKIP() << "skipped: WAVEBOX_WINDOWS_BUILD is not set";
  }
};

}  // namespace

// `wavebox.exe >> shared.log` beside other writers of the log: their lines
// stay, and wavebox's records follow them. The first row brings another
// writer's line right after the first record, the moment of the old cut,
// which failed there with "Invalid handle."; the second appends while the
// run waits for its closing entry.
TEST_F(WineFiles, LinesOthersAppendToTheLogOnStandardOutputSurvive) {
  const std::string old = "an older line\n";
  const std::string line = "another program's line\n";
  struct Row {
    const char* what;
    bool probe;
    std::string expected;
  };
  const Row rows[] = {
      {"right after the first record", true, old + prompt + line + closing},
      {"at the closing prompt", false, old + prompt + closing + line},
  };
  for (const Row& row : rows) {
    TempDir dir;
    const std::string log = dir.file("shared.log");
    write_file(log, old);
    // The entries go through a pipe of the test's own: the run's output
    // goes to the log.
    int entries[2];
    ASSERT_EQ(pipe2(entries, O_CLOEXEC), 0);
    const int input = entries[0];
    ChildOptions options{.env = {"WINEDEBUG=-all", "RTE_DISABLE_STACK_TRACE=1"}, .cwd = dir.path()};
    options.argv = {WINE_PROGRAM};
    if (row.probe) {
      options.argv.insert(options.argv.end(), {windows_build() + "/tests/windows/windows_probe.exe",
                                               "append-to-log", "shared.log"});
    } else {
      options.argv.push_back(windows_build() + "/wavebox.exe");
    }
    options.in_child = [log, input] {
      const int fd = open(log.c_str(), O_WRONLY | O_APPEND);
      if (fd < 0 || dup2(fd, STDOUT_FILENO) != STDOUT_FILENO) _exit(99);
      close(fd);
      if (dup2(input, STDIN_FILENO) != STDIN_FILENO) _exit(99);
    };
    RunningChild child(options);
    close(entries[0]);
    ASSERT_EQ(write(entries[1], "1\n", 2), 2);
    if (!row.probe) {
      ASSERT_TRUE(wait_until_file_ends_with(log, old + prompt + closing)) << row.what;
      append_to(log, line);
    }
    ASSERT_EQ(write(entries[1], "1\n", 2), 2);
    close(entries[1]);
    const ChildResult run = child.finish(300000);
    EXPECT_EQ(run.err, "") << row.what;
    EXPECT_EQ(run.exit_code, 0) << row.what;
    EXPECT_EQ(read_file(log), row.expected) << row.what;
  }
}

// Another program empties, cuts or overwrites Result.txt in place while the
// run waits for its closing entry (the host's programs are not bound by
// the share mode): the look after the entry finds it, and the run ends
// with the open failure instead of 0.
TEST_F(WineFiles, NoSuccessOverAResultFileChangedAtTheClosingPrompt) {
  const std::string others = "the other program's\n";
  for (const std::string change : {"empty", "cut", "overwrite"}) {
    TempDir dir;
    const std::string path = dir.file("Result.txt");
    RunningChild child({.argv = {WINE_PROGRAM, windows_build() + "/wavebox.exe"},
                        .input = "1\n",
                        .env = {"WINEDEBUG=-all", "RTE_DISABLE_STACK_TRACE=1"},
                        .cwd = dir.path(),
                        .hold_input = true});
    ASSERT_TRUE(child.wait_for_output(prompt + closing, 300000)) << change;
    const std::string complete = read_file(path);
    ASSERT_EQ(complete.size(), 4961u) << change;
    std::string left;
    if (change == "empty") {
      ASSERT_EQ(truncate(path.c_str(), 0), 0);
    } else if (change == "cut") {
      ASSERT_EQ(truncate(path.c_str(), 410), 0);
      left = complete.substr(0, 410);
    } else {
      const int fd = open(path.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(pwrite(fd, others.data(), others.size(), 0), 20);
      close(fd);
      left = others + complete.substr(20);
    }
    child.send("1\n");
    child.close_input();
    const ChildResult run = child.finish(300000);
    const ChildResult where = run_child(
        {.argv = {WINE_PROGRAM, "winepath", "-w", dir.path()}, .env = {"WINEDEBUG=-all"}});
    std::string folder = where.out;
    while (!folder.empty() && (folder.back() == '\n' || folder.back() == '\r')) folder.pop_back();
    EXPECT_EQ(run.err,
              "runmsg: The file was changed by another process.\r\r\n"
              "runmsg: severe (30): open failure, unit 1, file " +
                  folder + "\\Result.txt\r\r\n")
        << change;
    EXPECT_EQ(run.exit_code, 30) << change;
    EXPECT_EQ(read_file(path), left) << change;
  }
}

}  // namespace wavebox::testing
