// Console events that must end the run as themselves however they are met:
// one that comes while the event thread is held back at the normal end,
// one where no event thread can start (the process limit), and one in a
// sandbox that refuses the thread's wait. Bytes and statuses from outside.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/console_events.h"
#include "tests/support/shell.h"

namespace wavebox::testing {
namespace {

const std::string prompt = " Energy level?\r\n";
const std::string closing_prompt = " Press any key to continue\r\n";

// ---- An event the event thread cannot handle before the normal end ------

// The pid of the one child of `parent`, or -1.
pid_t only_child_of(pid_t parent) {
  pid_t found = -1;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  while (const dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The parent's pid is the second field after the name in parentheses.
    const std::size_t name_end = text.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream fields(text.substr(name_end + 1));
    std::string state;
    pid_t ppid = 0;
    if (fields >> state >> ppid && ppid == parent) found = pid;
  }
  closedir(proc);
  return found;
}

struct HeldThreadRow {
  const char* what;
  // How strace holds the event thread's rt_sigtimedwait, its only one.
  const char* delay;
  EventRow event;
};

// On a busy machine the event thread may not run between the signal and the
// normal end. strace stands in for that: it holds the event thread's wait
// for the signals, either after it has taken the signal (delay_exit) or
// before it looks at all (delay_enter, counted from start-up; the signal
// then stays pending). The signal is sent at the closing prompt, while the
// main thread waits for the entry and has not begun to end; the entry
// comes next. However long the thread is held, the run must end as the
// event: the normal end waits for the thread, or finds the signal pending.
TEST(EventNeverLost, EventThreadHeldBackWhileTheRunEndsNormally) {
  const std::string skip = strace_skip_reason();
  if (!skip.empty()) GTEST_SKIP() << skip;
  const HeldThreadRow rows[] = {
      {"taken, not yet handled", "delay_exit=2000000", event_rows[0]},
      {"taken, not yet handled", "delay_exit=2000000", event_rows[1]},
      {"taken, not yet handled", "delay_exit=2000000", event_rows[2]},
      {"still pending", "delay_enter=4000000", event_rows[0]},
  };
  for (const HeldThreadRow& row : rows) {
    const std::string label = std::string(row.what) + ", " + row.event.name;
    TempDir dir;
    // strace's own messages go nowhere; wavebox's standard error is the
    // test's, passed down on descriptor 3.
    const std::string script =
        "exec strace -f -o /dev/null -e trace=rt_sigtimedwait -e inject=rt_sigtimedwait:\"$1\" "
        "/bin/sh -c 'exec \"$0\" 2>&3 3>&-' \"$2\" 3>&2 2>/dev/null";
    RunningChild child({.argv = {"/bin/sh", "-c", script, "sh", row.delay, wavebox_path()},
                        .input = "1\n",
                        .env = {"RTE_DISABLE_STACK_TRACE=1"},
                        .cwd = dir.path(),
                        .hold_input = true});
    ASSERT_TRUE(child.wait_for_output(closing_prompt)) << label << child.out_so_far();
    const pid_t wavebox = only_child_of(child.pid());
    ASSERT_GT(wavebox, 0) << label;
    ASSERT_EQ(kill(wavebox, row.event.signal), 0) << label;
    child.send("1\n");
    child.close_input();
    const ChildResult run = child.finish();
    EXPECT_FALSE(run.timed_out) << label;
    EXPECT_EQ(run.err, event_line(row.event.name)) << label;
    EXPECT_EQ(run.exit_code, row.event.status) << label;
    EXPECT_EQ(run.out, wavebox_dialogue) << label;
  }
}

// ---- No event thread: the process limit ---------------------------------

// The limit counts the user's processes; 0 lies below any count, this
// process included, so the thread cannot start. A child in which a fork
// still succeeds is not bound by it (a privileged user): it ends with 76.
constexpr int limit_does_not_bind = 76;
void no_more_processes() {
  const rlimit none{0, 0};
  if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(limit_does_not_bind);
  const pid_t probe = fork();
  if (probe == 0) _exit(0);
  if (probe > 0) {
    waitpid(probe, nullptr, 0);
    _exit(limit_does_not_bind);
  }
}

TEST(EventNeverLost, WithoutAnEventThreadEachEventEndsTheRunAsItself) {
  if (wavebox_is_emulated()) GTEST_SKIP() << "skipped: the emulator needs threads of its own";
  struct Moment {
    const char* name;
    std::string input;
    std::string shown;
  };
  const Moment moments[] = {
      {"at the prompt", "", prompt},
      {"at the closing prompt", "1\n", wavebox_dialogue},
  };
  for (const Moment& moment : moments) {
    for (const EventRow& row : event_rows) {
      const std::string label = std::string(row.name) + " " + moment.name;
      TempDir dir;
      // Root is never bound by the limit: the run is made as another user.
      OrdinaryUser user(dir);
      if (!user.skip_reason().empty()) GTEST_SKIP() << user.skip_reason();
      ChildOptions options{.input = moment.input,
                           .env = {"RTE_DISABLE_STACK_TRACE=1", "ASAN_OPTIONS=detect_leaks=0"},
                           .cwd = dir.path(),
                           .in_child = no_more_processes,
                           .hold_input = true};
      user.apply(options);
      RunningChild child(options);
      const bool shown = child.wait_for_output(moment.shown);
      if (!shown && child.out_so_far().empty()) {
        const ChildResult gone = child.finish();
        if (gone.exit_code == limit_does_not_bind) {
          GTEST_SKIP() << "skipped: RLIMIT_NPROC does not bind this user here";
        }
      }
      ASSERT_TRUE(shown) << label << child.out_so_far();
      kill(child.pid(), row.signal);
      const ChildResult run = child.finish();
      EXPECT_FALSE(run.timed_out) << label;
      EXPECT_EQ(run.signal, 0) << label << ": ended by the signal";
      EXPECT_EQ(run.err, event_line(row.name)) << label;
      EXPECT_EQ(run.exit_code, row.status) << label;
      EXPECT_EQ(run.out, moment.shown) << label;
    }
  }
}

// ---- A queue of pending signals that is full ------------------------------

// With no room for a queued signal (RLIMIT_SIGPENDING 0, as when other
// processes of the user hold the whole queue), the normal end cannot wake
// the event thread: it goes on without the thread's hold and ends with 0,
// and a control-C, which needs no room in the queue, still ends the run as
// itself.
TEST(EventNeverLost, FullSignalQueueNeitherHangsTheEndNorLosesAnEvent) {
  const auto no_queue = [] {
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_SIGPENDING, &none) != 0) _exit(125);
  };
  TempDir dir;
  const ChildResult normal = run_child({.input = "2\n0\n",
                                        .env = {"RTE_DISABLE_STACK_TRACE=1"},
                                        .cwd = dir.path(),
                                        .in_child = no_queue,
                                        .timeout_ms = 20000});
  EXPECT_FALSE(normal.timed_out) << "the normal end waited for a wake-up that never came";
  EXPECT_EQ(normal.exit_code, 0);
  EXPECT_EQ(normal.out, wavebox_dialogue);
  EXPECT_EQ(normal.err, "");
  EXPECT_EQ(read_file(dir.file("Result.txt")).size(), 4961u);

  TempDir held;
  RunningChild child({.input = "",
                      .env = {"RTE_DISABLE_STACK_TRACE=1"},
                      .cwd = held.path(),
                      .in_child = no_queue,
                      .hold_input = true});
  ASSERT_TRUE(child.wait_for_output(prompt)) << child.out_so_far();
  kill(child.pid(), SIGINT);
  const ChildResult run = child.finish();
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.err, event_line("control-C"));
  EXPECT_EQ(run.exit_code, 130);
}

// ---- A sandbox that refuses the event thread's wait ---------------------

// The processor time the process has used so far, in clock ticks.
long ticks_used(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) return -1;
  std::istringstream fields(text.substr(name_end + 1));
  std::string skipped;
  // After the name: state, then ten fields, then utime and stime.
  for (int i = 0; i < 11; ++i) fields >> skipped;
  long user = 0, system = 0;
  fields >> user >> system;
  return user + system;
}

TEST(EventNeverLost, SandboxRefusingTheWaitNeitherSpinsNorLosesEvents) {
  if (wavebox_is_emulated()) GTEST_SKIP() << "skipped: the filter would refuse the emulator's call";
  if (!command_succeeds(std::string(DENY_SYSCALL) + " --check")) {
    GTEST_SKIP() << "skipped: this system installs no seccomp filter";
  }
  for (const EventRow& row : event_rows) {
    TempDir dir;
    RunningChild child({.argv = {DENY_SYSCALL, wavebox_path()},
                        .env = {"RTE_DISABLE_STACK_TRACE=1"},
                        .cwd = dir.path(),
                        .hold_input = true});
    ASSERT_TRUE(child.wait_for_output(prompt)) << row.name;
    // A second at the prompt, where the run only waits: a thread spinning on
    // its failed wait would use about as many ticks as pass; one that
    // sleeps, next to none.
    const long before = ticks_used(child.pid());
    const long per_second = sysconf(_SC_CLK_TCK);
    EXPECT_FALSE(child.wait_for_output("more than the prompt", 1000));
    const long used = ticks_used(child.pid()) - before;
    EXPECT_LT(used, per_second / 10) << row.name << ": " << used << " ticks of " << per_second;
    kill(child.pid(), row.signal);
    const ChildResult run = child.finish(10000);
    EXPECT_FALSE(run.timed_out) << row.name << ": the event did nothing";
    EXPECT_EQ(run.err, event_line(row.name)) << row.name;
    EXPECT_EQ(run.exit_code, row.status) << row.name;
  }
  // Left alone, the run ends normally there too.
  TempDir dir;
  const ChildResult run =
      run_child({.argv = {DENY_SYSCALL, wavebox_path()}, .input = "1\n1\n", .cwd = dir.path()});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, wavebox_dialogue);
  EXPECT_EQ(read_file(dir.file("Result.txt")).size(), 4961u);
}

}  // namespace
}  // namespace wavebox::testing
