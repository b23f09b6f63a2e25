// Result.txt from outside: its bytes after whole runs, its replacement, and
// every way its connection can fail, with the file's state afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/result_digests.h"
#include "tests/support/sha256.h"

namespace wavebox::testing {
namespace {

const std::string& dialogue = wavebox_dialogue;

ChildResult run_level(const TempDir& dir, const std::string& level, ChildOptions options = {}) {
  options.cwd = dir.path();
  if (options.input.empty()) options.input = level + "\n1\n";
  options.env.push_back("RTE_DISABLE_STACK_TRACE=1");
  return run_child(options);
}

std::vector<std::string> records_of(const std::string& file) {
  std::vector<std::string> records;
  std::size_t start = 0;
  while (start < file.size()) {
    const std::size_t end = file.find("\r\n", start);
    if (end == std::string::npos) {
      records.push_back(file.substr(start));
      break;
    }
    records.push_back(file.substr(start, end - start));
    start = end + 2;
  }
  return records;
}

std::string blanks(std::size_t n) {
  return std::string(n, ' ');
}

TEST(ResultFile, LevelOneWritesTheWholeGrid) {
  TempDir dir;
  const ChildResult run = run_level(dir, "1");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, dialogue);
  const std::string file = read_file(dir.file("Result.txt"));
  EXPECT_EQ(file.size(), 4961u);
  ASSERT_EQ(file.substr(file.size() - 2), "\r\n");  // no empty line after the last record
  const std::vector<std::string> records = records_of(file);
  ASSERT_EQ(records.size(), 121u);
  for (int ix = 0, n = 0; ix <= 10; ++ix) {
    for (int iy = 0; iy <= 10; ++iy, ++n) {
      const std::string& record = records[static_cast<std::size_t>(n)];
      ASSERT_EQ(record.size(), 39u) << n;
      EXPECT_EQ(std::stoi(record.substr(0, 12)), ix);
      EXPECT_EQ(std::stoi(record.substr(12, 12)), iy);
      if (ix == 0 || iy == 0 || ix == 10 || iy == 10) {
        EXPECT_EQ(record.substr(24), "  0.0000000E+00");
      }
    }
  }
  EXPECT_EQ(records[0], blanks(11) + "0" + blanks(11) + "0" + blanks(2) + "0.0000000E+00");
  EXPECT_EQ(records[5 * 11 + 5],
            blanks(11) + "5" + blanks(11) + "5" + blanks(2) + "0.9988875" + blanks(4));
}

// The whole file of each level in the recorded table, to the last byte.
class RecordedResult : public ::testing::TestWithParam<ResultDigest> {};

TEST_P(RecordedResult, WholeRunGivesTheRecordedFile) {
  TempDir dir;
  const ChildResult run = run_level(dir, std::to_string(GetParam().level));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(sha256_hex(read_file(dir.file("Result.txt"))), GetParam().sha256);
}

INSTANTIATE_TEST_SUITE_P(Levels, RecordedResult, ::testing::ValuesIn(result_digests),
                         [](const ::testing::TestParamInfo<ResultDigest>& row) {
                           return level_name(row.param.level);
                         });

TEST(ResultFile, SymmetricForLevelsOneAndTwo) {
  for (const char* level : {"1", "2"}) {
    TempDir dir;
    ASSERT_EQ(run_level(dir, level).exit_code, 0);
    const std::vector<std::string> records = records_of(read_file(dir.file("Result.txt")));
    ASSERT_EQ(records.size(), 121u);
    for (std::size_t ix = 0; ix <= 10; ++ix) {
      for (std::size_t iy = 0; iy <= 10; ++iy) {
        EXPECT_EQ(records[ix * 11 + iy].substr(24), records[iy * 11 + ix].substr(24))
            << level << " at " << ix << "," << iy;
      }
    }
  }
}

TEST(ResultFile, LevelsOfOppositeSignGiveTheSameFile) {
  for (const char* level : {"1", "2", "7", "123456"}) {
    TempDir plus, minus;
    ASSERT_EQ(run_level(plus, level).exit_code, 0);
    ASSERT_EQ(run_level(minus, std::string("-") + level).exit_code, 0);
    EXPECT_EQ(read_file(plus.file("Result.txt")), read_file(minus.file("Result.txt"))) << level;
  }
}

TEST(ResultFile, LevelZeroFillsTheInteriorWithNaN) {
  TempDir dir;
  const ChildResult run = run_level(dir, "0");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> records = records_of(read_file(dir.file("Result.txt")));
  ASSERT_EQ(records.size(), 121u);
  int nan_records = 0, zero_records = 0;
  for (const std::string& record : records) {
    const std::string value = record.substr(24);
    if (value == " NaN" + blanks(11)) ++nan_records;
    if (value == "  0.0000000E+00") ++zero_records;
  }
  EXPECT_EQ(nan_records, 81);
  EXPECT_EQ(zero_records, 40);
}

TEST(ResultFile, OlderLongerFileIsReplaced) {
  TempDir fresh, used;
  ASSERT_EQ(run_level(fresh, "1").exit_code, 0);
  write_file(used.file("Result.txt"), std::string(20000, 'z'));
  ASSERT_EQ(run_level(used, "1").exit_code, 0);
  EXPECT_EQ(read_file(used.file("Result.txt")), read_file(fresh.file("Result.txt")));
}

TEST(ResultFile, FileIsCompleteBeforeAFailedClosingEntry) {
  TempDir fresh, failed;
  ASSERT_EQ(run_level(fresh, "1").exit_code, 0);
  const ChildResult run = run_level(failed, "1", {.input = "1\ny\n"});
  EXPECT_EQ(run.exit_code, 59);
  EXPECT_EQ(read_file(failed.file("Result.txt")), read_file(fresh.file("Result.txt")));
}

std::string open_failure_line(const TempDir& dir, int number, const std::string& text, int unit = 1,
                              const std::string& name = "Result.txt") {
  return "runmsg: severe (" + std::to_string(number) + "): " + text + ", unit " +
         std::to_string(unit) + ", file " + dir.file(name) + "\r\r\n";
}

TEST(ResultFileErrors, FolderInTheWay) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("Result.txt").c_str(), 0777), 0);
  const ChildResult run = run_level(dir, "1");
  EXPECT_EQ(run.err, open_failure_line(dir, 9, "permission to access file denied"));
  EXPECT_EQ(run.exit_code, 9);
  EXPECT_EQ(run.out, " Energy level?\r\n");
}

// The locks other programs take, each held by this process (wavebox runs as
// another): flock, a POSIX record lock, lockf (the same kind, by another
// call) and an open-file-description lock, in the exclusive form or the
// shared one.
enum class LockCall { flock_call, posix_record, lockf_call, file_description };

struct HeldLock {
  const char* name;
  LockCall call;
  bool exclusive;
};

const HeldLock held_locks[] = {
    {"exclusive flock", LockCall::flock_call, true},
    {"shared flock", LockCall::flock_call, false},
    {"exclusive POSIX record lock", LockCall::posix_record, true},
    {"shared POSIX record lock", LockCall::posix_record, false},
    {"lockf", LockCall::lockf_call, true},
    {"exclusive open-file-description lock", LockCall::file_description, true},
    {"shared open-file-description lock", LockCall::file_description, false},
};

int take(const HeldLock& lock, int fd) {
  struct flock whole {};
  whole.l_type = static_cast<short>(lock.exclusive ? F_WRLCK : F_RDLCK);
  whole.l_whence = SEEK_SET;  // the whole file
  switch (lock.call) {
    case LockCall::flock_call:
      return flock(fd, (lock.exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    case LockCall::posix_record:
      return fcntl(fd, F_SETLK, &whole);
    case LockCall::lockf_call:
      return lockf(fd, F_TLOCK, 0);
    case LockCall::file_description:
      return fcntl(fd, F_OFD_SETLK, &whole);
  }
  return -1;
}

// A file under any of those locks is refused for writing and left as it was.
TEST(ResultFileErrors, FileLockedByAnotherProcessInAnyWay) {
  for (const HeldLock& lock : held_locks) {
    TempDir dir;
    const std::string path = dir.file("Result.txt");
    write_file(path, "kept as it was\n");
    const int held = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(take(lock, held), 0) << lock.name;
    const ChildResult run = run_level(dir, "1");
    close(held);
    EXPECT_EQ(run.err, "runmsg: The file is locked by another process\r\n" +
                           open_failure_line(dir, 30, "open failure"))
        << lock.name;
    EXPECT_EQ(run.exit_code, 30) << lock.name;
    EXPECT_EQ(read_file(path), "kept as it was\n") << lock.name;
  }
}

// An answers file that may only be read is connected read-only: it shares
// the file with others who read it under a shared lock, and is refused only
// where another holds it exclusively.
TEST(ConsoleFiles, ReadOnlyAnswersFileSharesSharedLocksOnly) {
  for (const HeldLock& lock : held_locks) {
    TempDir dir;
    const OrdinaryUser user(dir);
    if (!user.skip_reason().empty()) GTEST_SKIP() << user.skip_reason();
    const std::string answers = dir.file("answers.txt");
    write_file(answers, "1\n1\n");
    // Opened for writing before it becomes read-only: an exclusive record
    // lock needs that.
    const int held = open(answers.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(take(lock, held), 0) << lock.name;
    ASSERT_EQ(chmod(answers.c_str(), 0444), 0);
    if (user.may_write(answers)) {
      close(held);
      GTEST_SKIP() << "skipped: the permission bits do not bind this user";
    }
    ChildOptions options{.env = {"RTE_READ=answers.txt"}};
    user.apply(options);
    const ChildResult run = run_level(dir, "", options);
    close(held);
    if (lock.exclusive) {
      EXPECT_EQ(run.err, "runmsg: The file is locked by another process\r\n" +
                             open_failure_line(dir, 30, "open failure", -4, "answers.txt"))
          << lock.name;
      EXPECT_EQ(run.exit_code, 30) << lock.name;
    } else {
      EXPECT_EQ(run.err, "") << lock.name;
      EXPECT_EQ(run.exit_code, 0) << lock.name;
      EXPECT_EQ(run.out, dialogue) << lock.name;
    }
  }
}

// Another program takes Result.txt's name while wavebox writes it, as an
// editor's atomic save or a clean-up script does: once 49 records are in the
// file, the probe moves it to Moved.txt and leaves the name to a file of
// the other program's own, or to nothing.
TEST(ResultFileErrors, NameTakenDuringTheRunIsNeitherEmptiedNorWritten) {
  TempDir fresh;
  ASSERT_EQ(run_level(fresh, "1").exit_code, 0);
  const std::string complete = read_file(fresh.file("Result.txt"));
  struct Row {
    const char* taker;
    std::string line;
    const char* newcomer;  // what holds the name afterwards; nullptr: nothing
  };
  const Row rows[] = {
      {"replace", "runmsg: The file was replaced by another process\r\n", "the other program's\n"},
      {"remove", "runmsg: The file was moved or deleted by another process\r\n", nullptr},
  };
  for (const Row& row : rows) {
    TempDir dir;
    const ChildResult run = run_level(dir, "1", {.argv = {FAULT_PROBE, "take-name", row.taker}});
    EXPECT_EQ(run.err, row.line + open_failure_line(dir, 30, "open failure")) << row.taker;
    EXPECT_EQ(run.exit_code, 30) << row.taker;
    EXPECT_EQ(run.out, " Energy level?\r\n") << row.taker;
    // The file that was connected keeps its 49 whole records.
    EXPECT_EQ(read_file(dir.file("Moved.txt")), complete.substr(0, std::size_t{49} * 41))
        << row.taker;
    if (row.newcomer != nullptr) {
      EXPECT_EQ(read_file(dir.file("Result.txt")), row.newcomer) << row.taker;
    } else {
      EXPECT_FALSE(file_exists(dir.file("Result.txt"))) << row.taker;
    }
  }
}

TEST(ResultFileErrors, ReadOnlyFileForAnOrdinaryUser) {
  TempDir dir;
  const std::string path = dir.file("Result.txt");
  write_file(path, "old content\n");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  const OrdinaryUser user(dir);
  if (!user.skip_reason().empty()) GTEST_SKIP() << user.skip_reason();
  if (user.may_write(path)) GTEST_SKIP() << "skipped: the permission bits do not bind this user";
  ChildOptions options;
  user.apply(options);
  const ChildResult run = run_level(dir, "1", options);
  EXPECT_EQ(run.err,
            "runmsg: Permission denied\r\n" + open_failure_line(dir, 38, "error during write"));
  EXPECT_EQ(run.exit_code, 38);
  EXPECT_EQ(read_file(path), "old content\n");
}

// The name is taken while the run waits for its closing entry, long after
// the file was written: the run does not end with 0.
TEST(ResultFileErrors, NameTakenBeforeTheClosingEntryEndsTheRunWithoutSuccess) {
  TempDir fresh;
  ASSERT_EQ(run_level(fresh, "1").exit_code, 0);
  const std::string complete = read_file(fresh.file("Result.txt"));
  for (const bool newcomer : {true, false}) {
    TempDir dir;
    RunningChild child({.input = "1\n",
                        .env = {"RTE_DISABLE_STACK_TRACE=1"},
                        .cwd = dir.path(),
                        .hold_input = true});
    ASSERT_TRUE(child.wait_for_output(dialogue));
    ASSERT_EQ(rename(dir.file("Result.txt").c_str(), dir.file("Moved.txt").c_str()), 0);
    if (newcomer) write_file(dir.file("Result.txt"), "the other program's\n");
    child.send("1\n");
    child.close_input();
    const ChildResult run = child.finish();
    EXPECT_EQ(run.err, std::string("runmsg: The file was ") +
                           (newcomer ? "replaced" : "moved or deleted") +
                           " by another process\r\n" + open_failure_line(dir, 30, "open failure"))
        << newcomer;
    EXPECT_EQ(run.exit_code, 30) << newcomer;
    EXPECT_EQ(read_file(dir.file("Moved.txt")), complete) << newcomer;
    if (newcomer) {
      EXPECT_EQ(read_file(dir.file("Result.txt")), "the other program's\n");
    } else {
      EXPECT_FALSE(file_exists(dir.file("Result.txt")));
    }
  }
}

// The disk takes no more bytes (here the file-size limit) at a record's
// end or in its middle: the file keeps the whole records before it only.
TEST(ResultFileErrors, DiskRefusingARecordPartWay) {
  TempDir fresh;
  ASSERT_EQ(run_level(fresh, "1").exit_code, 0);
  const std::string complete = read_file(fresh.file("Result.txt"));
  for (const rlim_t limit : {rlim_t{50} * 41, rlim_t{50} * 41 + 37, rlim_t{1}}) {
    TempDir limited;
    ChildOptions options;
    options.in_child = [limit] {
      const rlimit small{limit, limit};
      setrlimit(RLIMIT_FSIZE, &small);
    };
    const ChildResult run = run_level(limited, "1", options);
    EXPECT_EQ(run.err,
              "runmsg: File too large\r\n" + open_failure_line(limited, 38, "error during write"))
        << limit;
    EXPECT_EQ(run.exit_code, 38) << limit;
    EXPECT_EQ(read_file(limited.file("Result.txt")), complete.substr(0, limit / 41 * 41)) << limit;
  }
}

// Result.txt as a link to a device, or a named pipe with a reader: REPLACE
// empties regular files only, and the records go where the name leads.
TEST(ResultFile, DevicesAndPipesTakeTheRecordsAsTheyCome) {
  TempDir fresh;
  ASSERT_EQ(run_level(fresh, "1").exit_code, 0);
  const std::string complete = read_file(fresh.file("Result.txt"));
  for (const char* device : {"/dev/null", "/dev/full"}) {
    TempDir dir;
    ASSERT_EQ(symlink(device, dir.file("Result.txt").c_str()), 0);
    const ChildResult run = run_level(dir, "1");
    if (std::string(device) == "/dev/null") {
      EXPECT_EQ(run.err, "") << device;
      EXPECT_EQ(run.exit_code, 0) << device;
      EXPECT_EQ(run.out, dialogue) << device;
    } else {
      EXPECT_EQ(run.err, "runmsg: No space left on device\r\n" +
                             open_failure_line(dir, 38, "error during write"))
          << device;
      EXPECT_EQ(run.exit_code, 38) << device;
    }
  }
  // The pipe's reader is open before the run; the 4961 bytes fit into the
  // pipe, so they are read after it.
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("Result.txt").c_str(), 0600), 0);
  const int reader = open(dir.file("Result.txt").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const ChildResult run = run_level(dir, "1");
  std::string received;
  char block[8192];
  for (ssize_t got; (got = read(reader, block, sizeof block)) > 0;) {
    received.append(block, static_cast<std::size_t>(got));
  }
  close(reader);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(received, complete);
}

TEST(ConsoleFiles, ReadNamingAMissingFile) {
  TempDir dir;
  const ChildResult run = run_level(dir, "1", {.env = {"RTE_READ=missing.txt"}});
  EXPECT_EQ(run.err, open_failure_line(dir, 29, "file not found", -4, "missing.txt"));
  EXPECT_EQ(run.exit_code, 29);
  EXPECT_EQ(run.out, " Energy level?\r\n");
}

TEST(ConsoleFiles, ReadTakesItsLinesFromTheFile) {
  TempDir dir;
  write_file(dir.file("answers.txt"), "2\n1\n");
  const ChildResult run =
      run_level(dir, "", {.input = "not read\n", .env = {"RTE_READ=answers.txt"}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, dialogue);
  TempDir direct;
  ASSERT_EQ(run_level(direct, "2").exit_code, 0);
  EXPECT_EQ(read_file(dir.file("Result.txt")), read_file(direct.file("Result.txt")));
}

TEST(ConsoleFiles, ReadFileEndingEarlyNamesItsFullPath) {
  TempDir dir;
  write_file(dir.file("answers.txt"), "2\n");
  const ChildResult run = run_level(dir, "", {.env = {"RTE_READ=answers.txt"}});
  EXPECT_EQ(run.err, open_failure_line(dir, 24, "end-of-file during read", -4, "answers.txt"));
  EXPECT_EQ(run.exit_code, 24);
}

TEST(ConsoleFiles, PrintToAFileThatMayOnlyBeReadIsRefusedAsAccessDenied) {
  TempDir dir;
  const std::string path = dir.file("console.txt");
  write_file(path, "old\n");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  const OrdinaryUser user(dir);
  if (!user.skip_reason().empty()) GTEST_SKIP() << user.skip_reason();
  if (user.may_write(path)) GTEST_SKIP() << "skipped: the permission bits do not bind this user";
  ChildOptions options{.env = {"RTE_PRINT=console.txt"}};
  user.apply(options);
  const ChildResult run = run_level(dir, "1", options);
  EXPECT_EQ(run.err, "runmsg: Permission denied\r\n" +
                         open_failure_line(dir, 38, "error during write", -1, "console.txt"));
  EXPECT_EQ(run.exit_code, 38);
  EXPECT_EQ(read_file(path), "old\n");
}

TEST(ConsoleFiles, PrintReceivesExactlyTheConsoleBytes) {
  TempDir dir;
  write_file(dir.file("console.txt"), std::string(300, '#'));  // an older, longer file
  const ChildResult run = run_level(dir, "1", {.env = {"RTE_PRINT=console.txt"}});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(read_file(dir.file("console.txt")), dialogue);
}

}  // namespace
}  // namespace wavebox::testing
