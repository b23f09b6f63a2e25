// Writes that the file-size limit cuts short, and files a unit may not
// write: what of a cut record or diagnostic block stays in Result.txt, a
// shared log, RTEUNIT0's file and the diagnostic log, and a Result.txt that
// leads to a block device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/shell.h"

namespace wavebox::testing {
namespace {

const std::string prompt = " Energy level?\r\n";
const std::string closing = " Result is saved as Result.txt\r\n Press any key to continue\r\n";
const std::string write_error_to_output =
    "runmsg: File too large\r\n"
    "runmsg: severe (38): error during write, unit -1, file CONOUT$\r\r\n";

// The file-size limit for the child: the soft one alone, so that the
// probe's other program may still write beyond it.
void limit_file_size(ChildOptions& options, rlim_t bytes) {
  auto before = options.in_child;
  options.in_child = [before, bytes] {
    if (before) before();
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(97);
    limit.rlim_cur = bytes;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(97);
  };
}

// `wavebox >> shared.log` with the file-size limit met in the middle of the
// first record: the part of it that fit is taken back, unless another
// program appended to the log after it, whose line then stays (the probe
// appends right after the write that failed, before the run goes on).
TEST(CutRecord, AnotherProgramsLineAfterACutRecordInASharedLogStays) {
  const std::string old = std::string(995, 'x') + "\n";  // 996 bytes; the limit at 1001
  const std::string line = "another program's line\n";
  struct Row {
    const char* what;
    bool other_appends;
    std::string expected;
  };
  const Row rows[] = {
      {"nobody else writes", false, old},
      {"another program appends after the cut", true, old + prompt.substr(0, 5) + line},
  };
  for (const Row& row : rows) {
    TempDir dir;
    const std::string log = dir.file("shared.log");
    write_file(log, old);
    ChildOptions options{
        .input = "1\n1\n", .env = {"RTE_DISABLE_STACK_TRACE=1"}, .cwd = dir.path()};
    if (row.other_appends) options.argv = {WRITE_RACE_PROBE, "append-at-cut", log};
    options.in_child = [log] {
      const int fd = open(log.c_str(), O_WRONLY | O_APPEND);
      if (fd < 0 || dup2(fd, STDOUT_FILENO) != STDOUT_FILENO) _exit(99);
      close(fd);
    };
    limit_file_size(options, 1001);
    const ChildResult run = run_child(options);
    EXPECT_EQ(run.exit_code, 38) << row.what;
    EXPECT_EQ(run.err, write_error_to_output) << row.what;
    EXPECT_EQ(read_file(log), row.expected) << row.what;
  }
}

// The number of the second lseek after the write that the file-size limit
// cuts short (a record's write of 41 bytes that wrote fewer, on whatever
// descriptor the file has), in a run traced with strace -e trace=lseek,write: after the
// cut-back's look at the position and its cut, the move of the position to
// the new end. 0 when the trace holds no such write.
int lseek_after_the_cut(const std::string& trace) {
  int lseeks = 0;
  int after_cut = 0;
  bool cut = false;
  std::size_t at = 0;
  while (at < trace.size()) {
    const std::size_t end = trace.find('\n', at);
    const std::string line = trace.substr(at, end == std::string::npos ? end : end - at);
    at = end == std::string::npos ? trace.size() : end + 1;
    if (line.find("lseek(") != std::string::npos) {
      ++lseeks;
      if (cut && ++after_cut == 2) return lseeks;
    } else if (line.find(" write(") != std::string::npos &&
               line.find(", 41) = ") != std::string::npos &&
               line.find(", 41) = 41") == std::string::npos) {
      cut = true;
    }
  }
  return 0;
}

// Result.txt with the file-size limit met in the middle of record 25: it
// keeps the 24 whole records, also when the cut-back's move of the position
// after its cut fails (strace fails it; a traced run tells which lseek
// that is): the cut does not depend on that seek.
TEST(CutRecord, ResultFileKeepsWholeRecordsWhenACallOfTheCutBackFails) {
  const std::string skip = strace_skip_reason();
  if (!skip.empty()) GTEST_SKIP() << skip;
  TempDir fresh;
  ASSERT_EQ(run_child({.input = "1\n1\n", .cwd = fresh.path()}).exit_code, 0);
  const std::string complete = read_file(fresh.file("Result.txt"));
  ASSERT_EQ(complete.size(), 4961u);
  const std::string whole_records = complete.substr(0, std::size_t{24} * 41);

  // The trace goes to standard error, a pipe, which the file-size limit
  // does not cut as it would a file of strace's.
  TempDir traced;
  ChildOptions tracing{
      .input = "1\n1\n", .env = {"RTE_DISABLE_STACK_TRACE=1"}, .cwd = traced.path()};
  tracing.argv = {"/bin/sh", "-c", "exec strace -f -qq -o /dev/stderr -e trace=lseek,write \"$1\"",
                  "sh", wavebox_path()};
  limit_file_size(tracing, 1000);
  const ChildResult trace = run_child(tracing);
  ASSERT_EQ(trace.exit_code, 38);
  const int cut_back_move = lseek_after_the_cut(trace.err);
  ASSERT_GT(cut_back_move, 0) << "no cut-back after the cut write in the trace:\n" << trace.err;

  struct Row {
    const char* what;
    std::string inject;  // strace's fault, or "" for none
  };
  const Row rows[] = {
      {"no call fails", ""},
      {"the cut-back's move of the position fails",
       "lseek:error=EIO:when=" + std::to_string(cut_back_move)},
  };
  for (const Row& row : rows) {
    TempDir dir;
    ChildOptions options{
        .input = "1\n1\n", .env = {"RTE_DISABLE_STACK_TRACE=1"}, .cwd = dir.path()};
    std::string inject = row.inject;
    if (inject.empty()) inject = "lseek:error=EIO:when=65535";  // traced alike, never met
    // strace's own messages go nowhere.
    options.argv = {
        "/bin/sh", "-c",   "exec strace -f -qq -o /dev/null -e trace=lseek -e inject=\"$1\" \"$2\"",
        "sh",      inject, wavebox_path()};
    limit_file_size(options, 1000);
    const ChildResult run = run_child(options);
    EXPECT_EQ(run.exit_code, 38) << row.what;
    EXPECT_EQ(run.out, prompt) << row.what;
    EXPECT_EQ(read_file(dir.file("Result.txt")), whole_records) << row.what;
  }
}

// RTEUNIT0's file and the diagnostic log with the file-size limit met in the
// middle of the diagnostic block: the file keeps what it held, and the block
// goes whole to standard error. A file with room keeps the whole block.
TEST(CutDiagnostic, FilesOfDiagnosticsEndWithAWholeBlock) {
  TempDir plain;
  const ChildResult normal =
      run_child({.input = "1\ny\n", .env = {"RTE_DISABLE_STACK_TRACE=1"}, .cwd = plain.path()});
  ASSERT_EQ(normal.exit_code, 59);
  const std::string block = normal.err;
  ASSERT_EQ(block.substr(0, 20), "runmsg: severe (59):");
  struct Row {
    const char* what;
    const char* variable;
    std::size_t held;       // bytes in the file before the run; the limit at 5000
    bool block_on_display;  // the block also shown on standard error
  };
  const Row rows[] = {
      {"RTEUNIT0, cut", "RTEUNIT0", 4990, true},
      {"RTEUNIT0, with room", "RTEUNIT0", 100, false},
      {"the log, cut", "RTE_DIAGNOSTIC_LOG_FILE", 4990, true},
      {"the log, with room", "RTE_DIAGNOSTIC_LOG_FILE", 100, true},
  };
  for (const Row& row : rows) {
    TempDir dir;
    const std::string file = dir.file("diagnostics.txt");
    const std::string before(row.held, 'u');
    write_file(file, before);
    ChildOptions options{
        .input = "1\ny\n",
        .env = {"RTE_DISABLE_STACK_TRACE=1", std::string(row.variable) + "=" + file},
        .cwd = dir.path()};
    limit_file_size(options, 5000);
    const ChildResult run = run_child(options);
    const bool fits = row.held + block.size() <= 5000;
    EXPECT_EQ(run.exit_code, 59) << row.what;
    EXPECT_EQ(read_file(file), fits ? before + block : before) << row.what;
    EXPECT_EQ(run.err, row.block_on_display || !fits ? block : "") << row.what;
  }
}

// A loop device over a file of the test's own, its node made by mknod in the
// test's folder, never in /dev. Empty device() when it cannot be had.
class LoopDevice {
 public:
  explicit LoopDevice(const TempDir& dir) : backing_(dir.file("backing")) {
    if (geteuid() != 0) {
      skip_ = "skipped: making a block device node needs root";
      return;
    }
    if (!command_succeeds("command -v losetup")) {
      skip_ = "skipped: losetup is not installed (Debian package util-linux)";
      return;
    }
    std::string bytes(65536, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    write_file(backing_, bytes);
    loop_ = command_output("losetup --find --show '" + backing_ + "' 2>/dev/null");
    struct stat info {};
    if (loop_.empty() || stat(loop_.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) {
      skip_ = "skipped: no loop device could be set up here";
      loop_.clear();
      return;
    }
    node_ = dir.file("disk");
    if (mknod(node_.c_str(), S_IFBLK | 0600, info.st_rdev) != 0) {
      skip_ = "skipped: mknod refused a block device node here";
      node_.clear();
    }
  }
  ~LoopDevice() {
    if (!loop_.empty()) command_succeeds("losetup -d '" + loop_ + "'");
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  const std::string& node() const { return node_; }
  const std::string& skip_reason() const { return skip_; }
  std::string contents() const { return read_file(node_); }

 private:
  std::string backing_;
  std::string loop_;
  std::string node_;
  std::string skip_;
};

// Result.txt, or RTE_PRINT's file, leading to a block device: refused at the
// connect with its line, before a byte of the device is written. RTE_READ
// may still read one.
TEST(BlockDevice, AUnitThatWritesRefusesABlockDevice) {
  TempDir dir;
  const LoopDevice device(dir);
  if (device.node().empty()) GTEST_SKIP() << device.skip_reason();
  const std::string before = device.contents();
  ASSERT_EQ(before.size(), 65536u);
  const std::string line = "runmsg: The file is a block device\r\n";
  struct Row {
    const char* what;
    std::string env;
    std::string err;
    std::string out;
  };
  const Row rows[] = {
      {"Result.txt a link to the node", "",
       line + "runmsg: severe (30): open failure, unit 1, file " + dir.file("Result.txt") +
           "\r\r\n",
       prompt},
      {"RTE_PRINT naming the node", "RTE_PRINT=" + device.node(),
       line + "runmsg: severe (30): open failure, unit -1, file " + device.node() + "\r\r\n", ""},
  };
  ASSERT_EQ(symlink(device.node().c_str(), dir.file("Result.txt").c_str()), 0);
  for (const Row& row : rows) {
    ChildOptions options{
        .input = "1\n1\n", .env = {"RTE_DISABLE_STACK_TRACE=1"}, .cwd = dir.path()};
    if (!row.env.empty()) options.env.push_back(row.env);
    const ChildResult run = run_child(options);
    EXPECT_EQ(run.exit_code, 30) << row.what;
    EXPECT_EQ(run.err, row.err) << row.what;
    EXPECT_EQ(run.out, row.out) << row.what;
    EXPECT_EQ(device.contents(), before) << row.what;
  }
}

// The result file read back after the closing entry: another program that
// lengthens it while the run reads (after the first block) ends the run
// with 30, as a change seen before the reading does.
TEST(ReadBack, AResultFileThatGrowsDuringTheReadBackEndsTheRun) {
  TempDir dir;
  const ChildResult run = run_child({.argv = {WRITE_RACE_PROBE, "grow-at-read-back"},
                                     .input = "1\n1\n",
                                     .env = {"RTE_DISABLE_STACK_TRACE=1"},
                                     .cwd = dir.path()});
  EXPECT_EQ(run.exit_code, 30);
  EXPECT_EQ(run.out, prompt + closing);
  EXPECT_EQ(run.err,
            "runmsg: The file was changed by another process\r\n"
            "runmsg: severe (30): open failure, unit 1, file " +
                dir.file("Result.txt") + "\r\r\n");
  EXPECT_EQ(read_file(dir.file("Result.txt")).size(), 4961u + 20u);
}

}  // namespace
}  // namespace wavebox::testing
