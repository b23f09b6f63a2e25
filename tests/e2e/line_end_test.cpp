// What ends an entry, from outside: on a pipe, FIFO, socket or terminal only
// a line end or the end of the input, however the bytes are split between
// reads; on a disk file also its last line's end. The input is given in parts,
// each once the run is seen to have read the one before and to wait again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"

namespace wavebox::testing {
namespace {

const std::string& dialogue = wavebox_dialogue;

// Result.txt of a run that read `level` and the closing 0 from a regular
// file: the file every split of the same entries must give.
std::string result_of_level(const std::string& level) {
  TempDir dir;
  write_file(dir.file("in.txt"), level + "\n0\n");
  const ChildResult run = run_child({.stdin_path = dir.file("in.txt"), .cwd = dir.path()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return read_file(dir.file("Result.txt"));
}

std::string link_of(const std::string& path) {
  char target[4096];
  const ssize_t length = readlink(path.c_str(), target, sizeof target);
  return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "";
}

std::string fd_link(pid_t pid, long fd) {
  return link_of("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd));
}

// The bytes the process has taken by its reads so far; -1 when that cannot
// be seen.
long long bytes_read(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string field;
  long long value = -1;
  while (io >> field >> value) {
    if (field == "rchar:") return value;
  }
  return -1;
}

// Whether the process sleeps in a read of the descriptor that leads to
// `source` (the target of a /proc/.../fd link).
bool waits_reading(pid_t pid, const std::string& source) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string fd_text;
  if (!(file >> number >> fd_text) || number != SYS_read) return false;
  return fd_link(pid, std::stol(fd_text, nullptr, 16)) == source;
}

// Why the run's reads cannot be watched here, or "" when they can.
std::string why_reads_unseen(pid_t pid) {
  if (bytes_read(pid) < 0) return "/proc/PID/io of the run cannot be read here";
  std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
  std::string first;
  if (!(file >> first)) return "/proc/PID/syscall of the run cannot be read here";
  return "";
}

// Waits until the process has read at least `total` bytes in all and waits
// in a read of `source` again. A poll of the process's state: the kernel
// sends no event for it.
::testing::AssertionResult wait_reading(pid_t pid, const std::string& source, long long total) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (bytes_read(pid) >= total && waits_reading(pid, source)) {
      return ::testing::AssertionSuccess();
    }
    siginfo_t ended{};
    if (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        ended.si_pid == pid) {
      return ::testing::AssertionFailure() << "the run has ended";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return ::testing::AssertionFailure() << "the run never came to read " << source << " again";
}

void write_all(int fd, const std::string& text) {
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// Where the run's input comes from: the test writes into `feed`; the run
// reads `child_end` as its standard input, or opens the name RTE_READ gives.
struct Source {
  int feed = -1;
  int child_end = -1;  // -1: the run opens the source by name
  std::string link;    // where the run's descriptor of it leads
  std::vector<std::string> env;
};

enum class Kind { pipe_named_by_stdin, fifo_named, socket_stdin, pipe_stdin };

Source make_source(Kind kind, const TempDir& dir) {
  Source source;
  int ends[2] = {-1, -1};
  switch (kind) {
    case Kind::pipe_named_by_stdin:
    case Kind::pipe_stdin:
      if (pipe2(ends, O_CLOEXEC) != 0) return source;
      source.child_end = ends[0];
      source.feed = ends[1];
      break;
    case Kind::socket_stdin:
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return source;
      source.child_end = ends[0];
      source.feed = ends[1];
      break;
    case Kind::fifo_named: {
      const std::string fifo = dir.file("entries");
      if (mkfifo(fifo.c_str(), 0600) != 0) return source;
      // Open for reading and writing, so that the run's open, which waits
      // for a writer, finds one at once.
      source.feed = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
      source.link = link_of("/proc/self/fd/" + std::to_string(source.feed));
      source.env = {"RTE_READ=" + fifo};
      return source;
    }
  }
  source.link = link_of("/proc/self/fd/" + std::to_string(source.child_end));
  if (kind == Kind::pipe_named_by_stdin) source.env = {"RTE_READ=/dev/stdin"};
  return source;
}

struct SplitRow {
  const char* what;
  Kind kind;
};

// The energy level 12 typed as "1", then "2" and the line end with the
// closing 0, the second part written only once the run has taken the first
// and waits for more.
TEST(LineEnds, APartOfALineFromAPipeFifoOrSocketEndsNoEntry) {
  const std::string level_12 = result_of_level("12");
  ASSERT_EQ(level_12.size(), 4961u);
  ASSERT_NE(level_12, result_of_level("1"));
  const SplitRow rows[] = {
      {"a pipe named /dev/stdin by RTE_READ", Kind::pipe_named_by_stdin},
      {"a FIFO named by RTE_READ", Kind::fifo_named},
      {"a socket as standard input", Kind::socket_stdin},
      {"a pipe as standard input", Kind::pipe_stdin},
  };
  for (const SplitRow& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    const Source source = make_source(row.kind, dir);
    ASSERT_GE(source.feed, 0);
    ChildOptions options{.env = source.env, .cwd = dir.path(), .hold_input = true};
    const int child_end = source.child_end;
    if (child_end >= 0) options.in_child = [child_end] { dup2(child_end, 0); };
    RunningChild child(options);
    if (child_end >= 0) close(child_end);
    if (const std::string why = why_reads_unseen(child.pid()); !why.empty()) GTEST_SKIP() << why;

    ASSERT_TRUE(wait_reading(child.pid(), source.link, 0));
    const long long before = bytes_read(child.pid());
    write_all(source.feed, "1");
    ASSERT_TRUE(wait_reading(child.pid(), source.link, before + 1));
    write_all(source.feed, "2\n0\n");
    close(source.feed);

    const ChildResult run = child.finish();
    EXPECT_EQ(run.out, dialogue);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(read_file(dir.file("Result.txt")) == level_12) << "not the result of level 12";
  }
}

// The end of the input ends a started line on a pipe or FIFO as well; a disk
// file's last line ends without a line end, wherever the file is named.
TEST(LineEnds, TheLastLineWithoutALineEndIsStillAnEntry) {
  const std::string level_12 = result_of_level("12");
  struct Row {
    const char* what;
    bool named;  // by RTE_READ, else standard input
    bool fifo;   // else a regular file
  };
  const Row rows[] = {
      {"a regular file as standard input", false, false},
      {"a regular file named by RTE_READ", true, false},
      {"a FIFO as standard input", false, true},
      {"a FIFO named by RTE_READ", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    const std::string path = dir.file("entries");
    ChildOptions options{.cwd = dir.path()};
    int feed = -1;
    if (row.fifo) {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
      feed = open(path.c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(feed, 0);
      write_all(feed, "12\n0");
    } else {
      write_file(path, "12\n0");
    }
    if (row.named) {
      options.env = {"RTE_READ=" + path};
    } else {
      options.stdin_path = path;
    }
    RunningChild child(options);
    // The FIFO's own writer goes once the run has it open, which makes the
    // run's reads meet the end of the input behind the unended 0.
    if (feed >= 0) {
      ASSERT_TRUE(child.wait_for_output(" Press any key to continue\r\n"));
      close(feed);
    }
    const ChildResult run = child.finish();
    EXPECT_EQ(run.out, dialogue);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(read_file(dir.file("Result.txt")) == level_12) << "not the result of level 12";
  }
}

// One key press or typed part on the terminal, and how many bytes the run's
// read takes of it (a canonical terminal keeps a line until its end).
struct Keys {
  std::string typed;
  long long taken;
};

struct TerminalRow {
  const char* what;
  bool canonical;
  std::vector<Keys> level_keys;  // the energy level, part by part
  std::string level;             // the level they must give
};

// A pseudo-terminal in the mode the row asks for; the test keeps its own
// descriptor of the terminal open, so the mode stays.
struct Terminal {
  int master = -1;
  int own = -1;
  std::string name;
  ~Terminal() {
    if (own >= 0) close(own);
    if (master >= 0) close(master);
  }
};

bool open_terminal(Terminal& terminal, bool canonical) {
  terminal.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal.master < 0 || grantpt(terminal.master) != 0 || unlockpt(terminal.master) != 0) {
    return false;
  }
  terminal.name = ptsname(terminal.master);
  terminal.own = open(terminal.name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios mode{};
  if (terminal.own < 0 || tcgetattr(terminal.own, &mode) != 0) return false;
  if (!canonical) {
    // As `stty -icanon`: every key is handed over as it comes; Enter (CR)
    // still arrives as LF.
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
  }
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  return tcsetattr(terminal.own, TCSANOW, &mode) == 0;
}

TEST(LineEnds, AKeyPressWithoutEnterEndsNoEntryOnATerminal) {
  const TerminalRow rows[] = {
      {"non-canonical, 1 2 Enter", false, {{"1", 1}, {"2", 1}, {"\r", 1}}, "12"},
      {"non-canonical, Enter typed with the last key", false, {{"1", 1}, {"2\r", 2}}, "12"},
      {"canonical, Ctrl-D hands over the 1 alone", true, {{"1\x04", 1}, {"2\r", 2}}, "12"},
      // A second Ctrl-D is the end of the input: it ends the started line.
      {"canonical, Ctrl-D twice ends the line", true, {{"1\x04", 1}, {"\x04", 0}}, "1"},
  };
  for (const TerminalRow& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string expected = result_of_level(row.level);
    Terminal terminal;
    ASSERT_TRUE(open_terminal(terminal, row.canonical));
    TempDir dir;
    ChildOptions options{.cwd = dir.path(), .hold_input = true};
    const std::string name = terminal.name;
    options.in_child = [name] {
      const int fd = open(name.c_str(), O_RDWR);
      if (fd >= 0) dup2(fd, 0);
    };
    RunningChild child(options);
    if (const std::string why = why_reads_unseen(child.pid()); !why.empty()) GTEST_SKIP() << why;
    long long total = 0;
    bool typed_all = true;
    for (const Keys& keys : row.level_keys) {
      const ::testing::AssertionResult waiting = wait_reading(child.pid(), name, total);
      if (!waiting) {
        ADD_FAILURE() << waiting.message() << " before part " << &keys - row.level_keys.data();
        typed_all = false;
        break;
      }
      total = bytes_read(child.pid()) + keys.taken;
      write_all(terminal.master, keys.typed);
      // A read that takes nothing cannot be told from the wait before it;
      // the level's end shows in the closing lines instead.
      if (keys.taken == 0) break;
    }
    if (typed_all) {
      ASSERT_TRUE(child.wait_for_output(" Press any key to continue\r\n")) << child.out_so_far();
      write_all(terminal.master, "0\r");
    }
    const ChildResult run = child.finish();
    EXPECT_EQ(run.out, dialogue);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(read_file(dir.file("Result.txt")) == expected)
        << "not the result of level " << row.level;
  }
}

}  // namespace
}  // namespace wavebox::testing
