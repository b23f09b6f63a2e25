// A console event that comes while a record is on its way into Result.txt:
// the run ends as the event once that record is written whole, never with
// a part of it in the file. The fault probe's disk takes a second inside
// the hundredth record's write; the signal comes while the file holds its
// first part.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/console_events.h"
#include "tests/support/result_digests.h"
#include "tests/support/sha256.h"
#include "tests/support/shell.h"

namespace wavebox::testing {
namespace {

struct Row {
  const char* name;
  int signal;
  int status;
  bool refused_wait;  // the sandbox refuses the event thread's wait
};

std::size_t size_of(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
}

// Waits until the file in the watched folder holds exactly `bytes`; false
// if it held more first, or a minute passed.
bool wait_for_exact_size(int watch, const std::string& path, std::size_t bytes) {
  for (int polls = 0; polls < 600; ++polls) {
    const std::size_t now = size_of(path);
    if (now == bytes) return true;
    if (now > bytes) return false;
    pollfd ready{watch, POLLIN, 0};
    if (poll(&ready, 1, 100) > 0) {
      char events[4096];
      while (read(watch, events, sizeof events) > 0) {
      }
    }
  }
  return false;
}

TEST(EventDuringARecord, TheRecordInProgressIsWrittenWholeBeforeTheRunEnds) {
  const Row rows[] = {
      {"control-C", SIGINT, 130, false},
      {"control-BREAK", SIGQUIT, 1, false},
      {"window-CLOSE", SIGHUP, 2, false},
      {"control-C", SIGINT, 130, true},
  };
  std::string reference;
  {
    TempDir dir;
    const ChildResult run = run_child({.input = "1\n1\n", .cwd = dir.path()});
    reference = read_file(dir.file("Result.txt"));
    ASSERT_EQ(sha256_hex(reference), result_digests[0].sha256);
  }
  const bool sandbox = command_succeeds(std::string(DENY_SYSCALL) + " --check");
  constexpr std::size_t record = 41, records_before = 99, first_part = 20;
  for (const Row& row : rows) {
    const std::string label = std::string(row.name) + (row.refused_wait ? ", wait refused" : "");
    if (row.refused_wait && !sandbox) {
      std::cout << label << ": skipped: this system installs no seccomp filter\n";
      continue;
    }
    TempDir dir;
    const std::string result = dir.file("Result.txt");
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    inotify_add_watch(watch, dir.path().c_str(), IN_CREATE | IN_MODIFY);
    std::vector<std::string> argv = {FAULT_PROBE, "slow-record"};
    if (row.refused_wait) argv.insert(argv.begin(), DENY_SYSCALL);
    RunningChild child(
        {.argv = argv, .input = "1\n1\n", .env = {"RTE_DISABLE_STACK_TRACE=1"}, .cwd = dir.path()});
    ASSERT_TRUE(child.wait_for_output(" Energy level?\r\n")) << label;  // and the entries given
    // The hundredth record is half in the file: its write is in progress.
    const bool inside = wait_for_exact_size(watch, result, records_before * record + first_part);
    close(watch);
    ASSERT_TRUE(inside) << label << ": Result.txt holds " << size_of(result) << " bytes";
    kill(child.pid(), row.signal);
    const ChildResult run = child.finish();
    EXPECT_EQ(run.signal, 0) << label;
    EXPECT_EQ(run.err, event_line(row.name)) << label;
    EXPECT_EQ(run.exit_code, row.status) << label;
    const std::string written = read_file(result);
    EXPECT_EQ(written.size(), (records_before + 1) * record) << label;
    EXPECT_EQ(written, reference.substr(0, written.size())) << label;
  }
}

}  // namespace
}  // namespace wavebox::testing
