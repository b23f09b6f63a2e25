// The console dialogue from outside: build/wavebox run as a child process
// with real pipes, files and terminals; bytes and exit statuses compared.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "tests/support/child_process.h"
#include "tests/support/traceback_row.h"

namespace wavebox::testing {
namespace {

// The whole console output of a complete run. Its 76 bytes are the 16 of the level prompt, the 28
// of the closing prompt and 32 for the line between them, each count with its CR LF.
const std::string& dialogue = wavebox_dialogue;

// A run in a folder of its own; the diagnostic line alone, without the
// traceback, unless a test asks for more.
ChildResult run_in(const TempDir& dir, ChildOptions options) {
  // The options come by value, so the caller's copy stays as it was and a table row can be passed
  // directly. Any folder a test has set is replaced here.
  options.cwd = dir.path();
  options.env.push_back("RTE_DISABLE_STACK_TRACE=1");
  return run_child(options);
}

TEST(Dialogue, NormalRunShowsThreeLinesAndEndsWithZero) {
  TempDir dir;
  const ChildResult run = run_in(dir, {.input = "1\n1\n"});
  EXPECT_EQ(run.out, dialogue);
  // A check on the expected text itself, which the comparison above cannot give: a change to the
  // shared constant shows up here.
  EXPECT_EQ(run.out.size(), 76u);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
}

// wavebox is one static image on Linux (its C library linked in): every row
// of a traceback names it, by the name it was started by, with an address
// relative to its start. A build on the shared C library names that
// library in the rows of its frames instead.
TEST(Dialogue, TracebackRowsNameTheProgramsImage) {
  TempDir dir;
  ChildOptions options{.input = "y\n", .cwd = dir.path()};
  // run_in would switch the traceback off, so this test calls run_child itself and also removes
  // the variable in case the test runner's own environment sets it.
  options.unset = {"RTE_DISABLE_STACK_TRACE"};
  const ChildResult run = run_child(options);
  EXPECT_EQ(run.exit_code, 59);
  const std::string line =
      "runmsg: severe (59): list-directed I/O syntax error, unit -4, file CONIN$\r\r\n";
  const std::string header =
      "Image              PC        Routine            Line        Source             \r\n";
  // This has to stop the test on a mismatch, because the offset below is only valid once both
  // lines are known to be there. With a shorter text the later substr could throw.
  ASSERT_EQ(run.err.substr(0, line.size() + header.size()), line + header);
  std::size_t at = line.size() + header.size();
  int own_rows = 0;
  int rows = 0;
  TracebackRow row;
  // Takes one line at a time, up to its CR LF. The first line that is no row ends the loop with
  // `at` still at its start, so the last check sees everything after the rows.
  while (parse_traceback_row(run.err.substr(at, run.err.find("\r\n", at) - at), row)) {
    ++rows;
    EXPECT_NE(row.image.substr(0, 9), "\"Unknown\"") << "row " << rows << ": no image";
    // The image column is padded with blanks, so the name is compared with its padding.
    if (row.image == "wavebox          ") {
      ++own_rows;
      // The limit is 16 MiB, counted from the start of the image.
      EXPECT_LT(row.pc, 0x1000000UL) << "row " << rows << ": not relative to the image";
    }
    at = run.err.find("\r\n", at) + 2;
  }
  EXPECT_GE(own_rows, 3);
  EXPECT_EQ(run.err.substr(at), "\r\nIncrementally linked image--PC correlation disabled.\r\n");
}

TEST(Dialogue, EntriesThatEndTheRun) {
  struct Row {
    const char* what;
    std::string input;
    std::string out;
    std::string err;
    int status;
  };
  const std::string prompt = " Energy level?\r\n";
  // The expected output tells which entry ended the run: the prompt alone means the level was
  // refused, the whole dialogue means the level was taken and the closing entry failed. 2147483648
  // is one more than the largest int32, and 3e9 is beyond it as well.
  const Row rows[] = {
      {"a word as the level", "y\n", prompt,
       "runmsg: severe (59): list-directed I/O syntax error, unit -4, file CONIN$\r\r\n", 59},
      {"no input at all", "", prompt,
       "runmsg: severe (24): end-of-file during read, unit -4, file CONIN$\r\r\n", 24},
      {"a level beyond int32", "2147483648\n", prompt,
       "runmsg: severe (64): input conversion error, unit -4, file CONIN$\r\r\n", 64},
      {"a real level beyond int32", "3e9\n", prompt,
       "runmsg: severe (64): input conversion error, unit -4, file CONIN$\r\r\n", 64},
      {"y as the closing entry", "1\ny\n", dialogue,
       "runmsg: severe (59): list-directed I/O syntax error, unit -4, file CONIN$\r\r\n", 59},
      {"the input ends before the closing entry", "3\n", dialogue,
       "runmsg: severe (24): end-of-file during read, unit -4, file CONIN$\r\r\n", 24},
  };
  for (const Row& row : rows) {
    TempDir dir;
    const ChildResult run = run_in(dir, {.input = row.input});
    EXPECT_EQ(run.out, row.out) << row.what;
    EXPECT_EQ(run.err, row.err) << row.what;
    EXPECT_EQ(run.exit_code, row.status) << row.what;
  }
}

TEST(Dialogue, EntriesThatCompleteTheRun) {
  // Each closing entry that completes the statement, and level entries that
  // supply no value.
  const char* inputs[] = {"1\n0\n",    "1\n-1.5\n",   "1\n.5\n",     "1\n5.\n", "1\n1d3\n",
                          "1\n1Q-2\n", "1\n2+3\n",    "1\n5e\n",     "1\nT\n",  "1\nF\n",
                          "1\n,\n",    "1\n/\n",      "1\n1e-999\n", ",\n1\n",  "/\n1\n",
                          "3*\n1\n",   "1\n\n  \n1\n"};
  // In `3*` the repeat count has no value after it, so like `,` and `/` it leaves the level unset
  // and the run goes on. In the last input the closing read passes over an empty and a blank line
  // before it finds the 1.
  for (const char* input : inputs) {
    TempDir dir;
    const ChildResult run = run_in(dir, {.input = input});
    EXPECT_EQ(run.out, dialogue) << input;
    EXPECT_EQ(run.err, "") << input;
    EXPECT_EQ(run.exit_code, 0) << input;
  }
}

TEST(Dialogue, RefusedWritesOnStandardOutput) {
  struct Row {
    const char* what;
    ChildOptions options;
    std::string platform_line;
  };
  // Each row pairs a way to make the write fail with the system's own text for that error, which
  // comes on a line before the numbered diagnostic.
  Row rows[] = {
      {"a full device", {.input = "1\n1\n", .stdout_path = "/dev/full"}, "No space left on device"},
      {"standard output closed", {.input = "1\n1\n", .close_stdout = true}, "Bad file descriptor"},
  };
  for (Row& row : rows) {
    TempDir dir;
    const ChildResult run = run_in(dir, row.options);
    EXPECT_EQ(run.err,
              "runmsg: " + row.platform_line +
                  "\r\nrunmsg: severe (38): error during write, unit -1, file CONOUT$\r\r\n")
        << row.what;
    EXPECT_EQ(run.exit_code, 38) << row.what;
  }
}

TEST(Dialogue, ClosedStandardInputIsAReadError) {
  TempDir dir;
  // A closed descriptor makes the read itself fail, giving 39, whereas an empty input is an end of
  // file and gives 24.
  const ChildResult run = run_in(dir, {.close_stdin = true});
  EXPECT_EQ(run.err,
            "runmsg: Bad file descriptor\r\n"
            "runmsg: severe (39): error during read, unit -4, file CONIN$\r\r\n");
  EXPECT_EQ(run.exit_code, 39);
}

TEST(Dialogue, PipeWhoseReaderHasGoneIsAWriteError) {
  TempDir dir;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Closed before the child starts, so that it inherits no read end. With one still open anywhere,
  // the writes would succeed into the pipe's buffer.
  close(fds[0]);  // nobody will ever read
  const int writer = fds[1];
  ChildOptions options{.input = "1\n1\n"};
  // Runs in the child, which needs the write end still open when it starts. The parent therefore
  // closes its own copy only after the run.
  options.in_child = [writer] { dup2(writer, 1); };
  const ChildResult run = run_in(dir, options);
  close(writer);
  // The default action of SIGPIPE would end the child by signal. Zero here shows that the failed
  // write came back as an error.
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.err,
            "runmsg: Broken pipe\r\n"
            "runmsg: severe (38): error during write, unit -1, file CONOUT$\r\r\n");
  EXPECT_EQ(run.exit_code, 38);
}

TEST(Dialogue, OutputToARegularFileEndsItAtTheFirstRecord) {
  // Opened without emptying, as `1<>file` does: the older, longer content
  // must not survive behind the dialogue.
  TempDir dir;
  const std::string out = dir.file("out.txt");
  // 500 bytes against the dialogue's 76, so anything left over would show in the comparison.
  write_file(out, std::string(500, '#'));
  const ChildResult run = run_in(dir, {.input = "1\n1\n", .stdout_path = out});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(read_file(out), dialogue);
}

TEST(LineReading, RedirectedFileLeavesTheRestForTheNextReader) {
  TempDir dir;
  const std::string in = dir.file("in.txt");
  // wavebox and cat share one file offset. After the two entries it must stand at byte 4, just
  // behind `2\n1\n`, however much was read ahead; otherwise cat would lose part of the rest or
  // repeat an entry.
  write_file(in, "2\n1\nthe rest\n");
  ChildOptions options{.stdin_path = in};
  options.argv = {"/bin/sh", "-c", wavebox_shell_command() + "; cat"};
  const ChildResult run = run_in(dir, options);
  // The shell returns the status of its last command, so this is cat's.
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, dialogue + "the rest\n");
}

TEST(LineReading, RedirectedFileEndings) {
  struct Row {
    const char* what;
    std::string content;
    std::string err;
    int status;
  };
  // The level is accepted in every row, even when the file ends right behind it, so the dialogue
  // is always complete and only the closing entry decides the status. The long line is 511 zeros
  // and a 1: 512 characters with the value 1.
  const Row rows[] = {
      {"last line without a line end", "3\n1", "", 0},
      {"long last line without a line end", "3\n" + std::string(511, '0') + "1", "", 0},
      {"CR LF line ends", "3\r\n1\r\n", "", 0},
      {"a word at the closing entry", "3\nx\n",
       "runmsg: severe (59): list-directed I/O syntax error, unit -4, file CONIN$\r\r\n", 59},
      {"only the level", "3",
       "runmsg: severe (24): end-of-file during read, unit -4, file CONIN$\r\r\n", 24},
  };
  for (const Row& row : rows) {
    TempDir dir;
    write_file(dir.file("in.txt"), row.content);
    const ChildResult run = run_in(dir, {.stdin_path = dir.file("in.txt")});
    EXPECT_EQ(run.out, dialogue) << row.what;
    EXPECT_EQ(run.err, row.err) << row.what;
    EXPECT_EQ(run.exit_code, row.status) << row.what;
  }
}

TEST(LineReading, MegabyteLineThroughAPipe) {
  TempDir dir;
  // 1048576 blanks come before the level, far more than a pipe holds by default, so the line can
  // only arrive over many reads. The blanks must be skipped, however many there are.
  const ChildResult run = run_in(dir, {.input = std::string(1 << 20, ' ') + "2\n1\n"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, dialogue);
}

TEST(LineReading, TypedLinesOnATerminal) {
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
  // The slave side can be opened only after grantpt and unlockpt.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  // ptsname returns a static buffer, so the name is copied at once.
  const std::string terminal = ptsname(master);
  // Typed ahead: the terminal hands over one line per read.
  const std::string typed = "2 junk\n1\n";
  // The terminal keeps both lines until the child reads them. The level read takes the 2 and drops
  // `junk` with the rest of its line, so the closing entry comes from the second line.
  ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  TempDir dir;
  ChildOptions options;
  options.in_child = [terminal] {
    const int fd = open(terminal.c_str(), O_RDWR);
    if (fd >= 0) dup2(fd, 0);
  };
  const ChildResult run = run_in(dir, options);
  // The master stays open until the child has ended, since closing it earlier would hang up the
  // terminal under the run.
  close(master);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, dialogue);
}

}  // namespace
}  // namespace wavebox::testing
