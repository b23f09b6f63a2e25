// wavebox.exe under wine from outside: an entry split between reads of a
// FIFO named by RTE_READ, or of a pipe on standard input, ends only at its
// line end. Each part is written once the run has taken the one before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/child_process.h"

namespace wavebox::testing {
namespace {

std::string windows_build() {
  const char* folder = std::getenv("WAVEBOX_WINDOWS_BUILD");
  return folder != nullptr ? folder : "";
}

ChildOptions under_wine(const TempDir& dir, ChildOptions options) {
  options.argv = {WINE_PROGRAM, windows_build() + "/wavebox.exe"};
  options.cwd = dir.path();
  options.env.push_back("WINEDEBUG=-all");
  if (std::getenv("WAVEBOX_WINE_BRIEF") != nullptr) options.timeout_ms = 10 * 60000;
  return options;
}

// Waits until nothing written to the pipe is left in it: the run's read has
// taken it. A poll of the pipe: the kernel sends no event for it.
::testing::AssertionResult wait_taken(int feed, pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (std::chrono::steady_clock::now() < deadline) {
    int left = -1;
    if (ioctl(feed, FIONREAD, &left) != 0) return ::testing::AssertionFailure() << "no FIONREAD";
    if (left == 0) return ::testing::AssertionSuccess();
    siginfo_t ended{};
    if (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        ended.si_pid == pid) {
      return ::testing::AssertionFailure() << "the run has ended";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return ::testing::AssertionFailure() << "the run never read the pipe";
}

void write_all(int fd, const std::string& text) {
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

TEST(WineLineEnds, APartOfALineFromAFifoOrPipeEndsNoEntry) {
  if (windows_build().empty()) GTEST_SKIP() << "skipped: WAVEBOX_WINDOWS_BUILD is not set";
  // The level 12 read from a regular file, by the same program.
  TempDir reference;
  write_file(reference.file("in.txt"), "12\n0\n");
  const ChildResult reference_run =
      run_child(under_wine(reference, {.stdin_path = reference.file("in.txt")}));
  ASSERT_EQ(reference_run.exit_code, 0) << reference_run.err;
  const std::string level_12 = read_file(reference.file("Result.txt"));
  ASSERT_EQ(level_12.size(), 4961u);

  struct Row {
    const char* what;
    bool fifo;  // a FIFO named by RTE_READ, else a pipe on standard input
  };
  const Row rows[] = {
      {"a FIFO named by RTE_READ", true},
      {"a pipe as standard input", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    int feed = -1;
    int child_end = -1;
    ChildOptions options{.hold_input = true};
    if (row.fifo) {
      const std::string fifo = dir.file("entries");
      ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
      // Held for reading too, so that the run's open finds a writer at once.
      feed = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
      options.env = {"RTE_READ=" + fifo};
    } else {
      int ends[2];
      ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
      feed = ends[1];
      child_end = ends[0];
      options.in_child = [child_end] { dup2(child_end, 0); };
    }
    ASSERT_GE(feed, 0);
    RunningChild child(under_wine(dir, options));
    if (child_end >= 0) close(child_end);
    write_all(feed, "1");
    ASSERT_TRUE(wait_taken(feed, child.pid()));
    write_all(feed, "2\n0\n");
    ASSERT_TRUE(wait_taken(feed, child.pid()));
    close(feed);
    const ChildResult run = child.finish(10 * 60000);
    EXPECT_EQ(run.out, wavebox_dialogue);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(read_file(dir.file("Result.txt")) == level_12) << "not the result of level 12";
  }
}

}  // namespace
}  // namespace wavebox::testing
