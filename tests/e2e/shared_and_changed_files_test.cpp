// Files that other programs write while wavebox runs: a log on standard
// output that others append to, and a Result.txt that another program
// empties, cuts or overwrites in place, each at a moment the test chooses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string>

#include "tests/support/child_process.h"

namespace wavebox::testing {
namespace {

const std::string prompt = " Energy level?\r\n";
const std::string closing = " Result is saved as Result.txt\r\n Press any key to continue\r\n";
const std::string changed_line = "runmsg: The file was changed by another process\r\n";

std::string open_failure_line(const TempDir& dir) {
  return "runmsg: severe (30): open failure, unit 1, file " + dir.file("Result.txt") + "\r\r\n";
}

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
    for (int rounds = 0; rounds < 1000 && !found; ++rounds) {
      const std::string now = read_file(path);
      found = now.size() >= text.size() &&
              now.compare(now.size() - text.size(), text.size(), text) == 0;
      if (found) break;
      pollfd ready{watch, POLLIN, 0};
      if (poll(&ready, 1, 30000) <= 0) break;
      char events[4096];
      while (read(watch, events, sizeof events) > 0) {
      }
    }
  }
  close(watch);
  return found;
}

// Standard output opened onto the log for appending, as `>> log` does;
// standard input, when `input` is not -1, from that descriptor.
void output_appends_to(ChildOptions& options, const std::string& log, int input = -1) {
  options.in_child = [log, input] {
    const int fd = open(log.c_str(), O_WRONLY | O_APPEND);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) != STDOUT_FILENO) _exit(99);
    close(fd);
    if (input >= 0 && dup2(input, STDIN_FILENO) != STDIN_FILENO) _exit(99);
  };
}

}  // namespace

// `wavebox >> shared.log` beside other writers of the log: whatever they
// append at any moment stays, and wavebox's records follow it. The first
// row is the moment of the old cut, right after the first record: another
// program's line lands there, before wavebox's next step.
TEST(SharedLog, LinesOthersAppendSurviveAndTheRecordsFollowThem) {
  const std::string old = "an older line\nand another\n";
  const std::string line = "another program's line\n";
  enum class When { right_after_the_first_record, at_the_prompt, at_the_closing_prompt };
  struct Row {
    const char* what;
    When when;
    std::string expected;
  };
  const Row rows[] = {
      {"right after the first record", When::right_after_the_first_record,
       old + prompt + line + closing},
      {"at the prompt", When::at_the_prompt, old + prompt + line + line + closing},
      {"at the closing prompt", When::at_the_closing_prompt, old + prompt + closing + line + line},
  };
  for (const Row& row : rows) {
    TempDir dir;
    const std::string log = dir.file("shared.log");
    write_file(log, old);
    ChildOptions options{.env = {"RTE_DISABLE_STACK_TRACE=1"}, .cwd = dir.path()};
    ChildResult run;
    if (row.when == When::right_after_the_first_record) {
      output_appends_to(options, log);
      options.argv = {FAULT_PROBE, "append-to-log", log};
      options.input = "1\n1\n";
      run = run_child(options);
    } else {
      // The entries go through a pipe of the test's own, since the run's
      // output goes to the log: held at the prompt, or given the level and
      // held at the closing prompt.
      int entries[2];
      ASSERT_EQ(pipe2(entries, O_CLOEXEC), 0);
      output_appends_to(options, log, entries[0]);
      RunningChild child(options);
      close(entries[0]);
      const bool first = row.when == When::at_the_prompt;
      const std::string level = "1\n";
      if (!first) {
        ASSERT_EQ(write(entries[1], level.data(), level.size()), 2);
      }
      ASSERT_TRUE(wait_until_file_ends_with(log, first ? prompt : old + prompt + closing))
          << row.what;
      append_to(log, line);
      append_to(log, line);
      const std::string rest = first ? "1\n1\n" : "1\n";
      ASSERT_EQ(write(entries[1], rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
      close(entries[1]);
      run = child.finish();
    }
    EXPECT_EQ(run.exit_code, 0) << row.what;
    EXPECT_EQ(run.err, "") << row.what;
    EXPECT_EQ(read_file(log), row.expected) << row.what;
  }
}

// Another program changes Result.txt in place: while the records are being
// written (the probe's change after 49 records) or while the run waits for
// its closing entry. The run never ends with 0 then: a size that differs
// stops it at the next record, bytes that differ at the look after the
// closing entry. The file is left as the other program made it.
TEST(ChangedResultFile, NoSuccessOverAFileChangedInPlace) {
  TempDir fresh;
  ASSERT_EQ(run_child({.input = "1\n1\n", .cwd = fresh.path()}).exit_code, 0);
  const std::string complete = read_file(fresh.file("Result.txt"));
  ASSERT_EQ(complete.size(), 4961u);
  const std::string others = "the other program's\n";
  struct Row {
    const char* change;
    bool during_records;
    std::string out;
    std::string left;  // the file afterwards
  };
  const Row rows[] = {
      {"empty", true, prompt, ""},
      {"cut", true, prompt, complete.substr(0, 410)},
      {"copy", true, prompt, others},
      // The size stays: the records go on, and the look at the end finds it.
      {"overwrite", true, prompt + closing, others + complete.substr(20)},
      {"empty", false, prompt + closing, ""},
      {"cut", false, prompt + closing, complete.substr(0, 410)},
      {"copy", false, prompt + closing, others},
      {"overwrite", false, prompt + closing, others + complete.substr(20)},
  };
  for (const Row& row : rows) {
    const std::string what = std::string(row.change) + (row.during_records ? " during" : " after");
    TempDir dir;
    const std::string path = dir.file("Result.txt");
    ChildResult run;
    if (row.during_records) {
      run = run_child({.argv = {FAULT_PROBE, "change-result", row.change},
                       .input = "1\n1\n",
                       .env = {"RTE_DISABLE_STACK_TRACE=1"},
                       .cwd = dir.path()});
    } else {
      RunningChild child({.input = "1\n",
                          .env = {"RTE_DISABLE_STACK_TRACE=1"},
                          .cwd = dir.path(),
                          .hold_input = true});
      ASSERT_TRUE(child.wait_for_output(prompt + closing)) << what;
      ASSERT_EQ(read_file(path), complete) << what;
      const std::string name = row.change;
      if (name == "empty") {
        ASSERT_EQ(truncate(path.c_str(), 0), 0);
      } else if (name == "cut") {
        ASSERT_EQ(truncate(path.c_str(), 410), 0);
      } else if (name == "copy") {
        write_file(path, others);
      } else {
        const int fd = open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, others.data(), others.size(), 0), 20);
        close(fd);
      }
      child.send("1\n");
      child.close_input();
      run = child.finish();
    }
    EXPECT_EQ(run.err, changed_line + open_failure_line(dir)) << what;
    EXPECT_EQ(run.exit_code, 30) << what;
    EXPECT_EQ(run.out, row.out) << what;
    EXPECT_EQ(read_file(path), row.left) << what;
  }
}

}  // namespace wavebox::testing
