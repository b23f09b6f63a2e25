// wavebox as scripts, terminals and shared machines use it: named pipes
// where files are expected, hang-ups, interrupts at any moment, ignored
// signals, file-size limits, signals from other processes, runs side by
// side and very long names. Bytes and statuses compared from outside.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/process_state.h"

namespace wavebox::testing {
namespace {

const std::string& dialogue = wavebox_dialogue;
const std::string prompt = " Energy level?\r\n";
const std::string closing_prompt = " Press any key to continue\r\n";

ChildOptions in_folder(const TempDir& dir, ChildOptions options = {}) {
  options.cwd = dir.path();
  options.env.push_back("RTE_DISABLE_STACK_TRACE=1");
  return options;
}

std::string event_line(const std::string& name) {
  return "runmsg: error (200): program aborting due to " + name + " event\r\r\n";
}

std::string severe_line(int number, const std::string& text, int unit, const std::string& file) {
  return "runmsg: severe (" + std::to_string(number) + "): " + text + ", unit " +
         std::to_string(unit) + ", file " + file + "\r\r\n";
}

void make_fifo(const std::string& path) {
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
}

// ---- Named pipes where files are expected ---------------------------------

TEST(NamedPipes, DiagnosticFilesWithoutAReaderArePassedOver) {
  for (const char* variable : {"RTE_DIAGNOSTIC_LOG_FILE", "RTEUNIT0"}) {
    TempDir dir;
    make_fifo(dir.file("nobody-reads"));
    const ChildResult run = run_child(
        in_folder(dir, {.input = "y\n", .env = {std::string(variable) + "=nobody-reads"}}));
    EXPECT_FALSE(run.timed_out) << variable;
    EXPECT_EQ(run.err, severe_line(59, "list-directed I/O syntax error", -4, "CONIN$")) << variable;
    EXPECT_EQ(run.exit_code, 59) << variable;
  }
}

TEST(NamedPipes, InterruptIsNotHeldUpByALogFileWithoutAReader) {
  TempDir dir;
  make_fifo(dir.file("nobody-reads"));
  const ChildResult run = run_child(in_folder(dir, {.env = {"RTE_DIAGNOSTIC_LOG_FILE=nobody-reads"},
                                                    .signal_when = prompt,
                                                    .signal_to_send = SIGINT}));
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.err, event_line("control-C"));
  EXPECT_EQ(run.exit_code, 130);
}

TEST(NamedPipes, ConsoleOutputToAPipeWithoutAReaderIsNoDevice) {
  TempDir dir;
  make_fifo(dir.file("nobody-reads"));
  const ChildResult run =
      run_child(in_folder(dir, {.input = "1\n1\n", .env = {"RTE_PRINT=nobody-reads"}}));
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.err, severe_line(42, "no such device", -1, dir.file("nobody-reads")));
  EXPECT_EQ(run.exit_code, 42);
}

TEST(NamedPipes, StandardInputNamedAsTheInputFileEndsWithItsWriter) {
  TempDir dir;
  const ChildResult run =
      run_child(in_folder(dir, {.input = "1\n", .env = {"RTE_READ=/dev/stdin"}}));
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.out, dialogue);
  EXPECT_EQ(run.err, severe_line(24, "end-of-file during read", -4, "/dev/stdin"));
  EXPECT_EQ(run.exit_code, 24);
  EXPECT_EQ(read_file(dir.file("Result.txt")).size(), 4961u);
}

TEST(NamedPipes, InputPipeEndsWhenItsWriterCloses) {
  TempDir dir;
  const std::string fifo = dir.file("answers");
  make_fifo(fifo);
  // The test writes the level and holds the pipe open until wavebox asks for
  // its closing entry, then closes it.
  const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "1\n", 2), 2);
  RunningChild child(in_folder(dir, {.env = {"RTE_READ=answers"}}));
  const bool asked = child.wait_for_output(closing_prompt);
  close(writer);
  const ChildResult run = child.finish();
  EXPECT_TRUE(asked) << run.out << run.err;
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.err, severe_line(24, "end-of-file during read", -4, fifo));
  EXPECT_EQ(run.exit_code, 24);
}

// ---- The terminal goes away --------------------------------------------

// A pseudo-terminal that becomes the child's controlling terminal and its
// standard input, so that closing the master hangs the child up.
class Terminal {
 public:
  Terminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    // The child must not hold the master: closing it here is the hang-up.
    if (master_ < 0 || fcntl(master_, F_SETFD, FD_CLOEXEC) != 0 || grantpt(master_) != 0 ||
        unlockpt(master_) != 0) {
      return;
    }
    slave_ = ptsname(master_);
  }
  ~Terminal() { hang_up(); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  bool ok() const { return !slave_.empty(); }
  void type(const std::string& text) const {
    ASSERT_EQ(write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void hang_up() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }
  std::function<void()> as_controlling_input() const {
    const std::string slave = slave_;
    return [slave] {
      setsid();
      const int fd = open(slave.c_str(), O_RDWR);  // the session's terminal from here on
      if (fd >= 0) dup2(fd, 0);
    };
  }

 private:
  int master_ = -1;
  std::string slave_;
};

ChildResult hang_up_at_closing_prompt(const TempDir& dir) {
  Terminal terminal;
  if (!terminal.ok()) return {};
  terminal.type("1\n");
  RunningChild child(in_folder(dir, {.in_child = terminal.as_controlling_input()}));
  child.wait_for_output(closing_prompt);
  terminal.hang_up();
  return child.finish();
}

TEST(HangUp, TerminalClosedAtTheClosingEntryEndsAsWindowClose) {
  TempDir dir;
  const ChildResult run = hang_up_at_closing_prompt(dir);
  EXPECT_EQ(run.out, dialogue);
  EXPECT_EQ(run.err, event_line("window-CLOSE"));
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(read_file(dir.file("Result.txt")).size(), 4961u);
}

TEST(HangUp, RepeatedHangUpsAllEndTheSameWay) {
  // Under an emulator every run is a whole emulated run of a second or
  // more, and its thread timing is the emulator's: fewer attempts there.
  const int attempts = wavebox_is_emulated() ? 8 : 40;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    TempDir dir;
    const ChildResult run = hang_up_at_closing_prompt(dir);
    ASSERT_EQ(run.err, event_line("window-CLOSE")) << "attempt " << attempt;
    ASSERT_EQ(run.exit_code, 2) << "attempt " << attempt;
  }
}

// ---- Interrupts at any moment ---------------------------------------------

// A control-C at a random moment of a run either ends it as control-C, with
// the line, or comes too late and changes nothing: never a mix.
TEST(Interrupts, AtRandomMomentsEachRunEndsOneWayOnly) {
  std::mt19937 random(20261213);
  std::uniform_int_distribution<int> delay_us(0, 40000);
  int interrupted = 0, completed = 0;
  const int attempts = wavebox_is_emulated() ? 60 : 300;  // as for hang-ups
  for (int attempt = 0; attempt < attempts; ++attempt) {
    TempDir dir;
    const int delay = delay_us(random);
    // Counted from the prompt: wavebox is up, and the whole run lies ahead.
    RunningChild child(in_folder(dir, {.input = "1\n1\n"}));
    ASSERT_TRUE(child.wait_for_output(prompt));
    usleep(static_cast<useconds_t>(delay));
    kill(child.pid(), SIGINT);
    const ChildResult run = child.finish();
    if (run.exit_code == 130) {
      ++interrupted;
      ASSERT_EQ(run.err, event_line("control-C")) << "after " << delay << " us";
    } else {
      ++completed;
      ASSERT_EQ(run.exit_code, 0) << "after " << delay << " us: " << run.err;
      ASSERT_EQ(run.err, "") << "after " << delay << " us";
      ASSERT_EQ(run.out, dialogue) << "after " << delay << " us";
    }
  }
  std::cout << interrupted << " runs interrupted, " << completed << " completed\n";
}

// ---- Signals the caller chose to ignore ------------------------------------

TEST(IgnoredSignals, EventsIgnoredAtStartStayIgnored) {
  for (const int signal : {SIGINT, SIGQUIT, SIGHUP}) {
    TempDir dir;
    ChildOptions options = in_folder(dir, {.input = "1\n1\n"});
    options.in_child = [] {
      // As nohup and a script's background jobs leave them.
      ::signal(SIGINT, SIG_IGN);
      ::signal(SIGQUIT, SIG_IGN);
      ::signal(SIGHUP, SIG_IGN);
    };
    RunningChild child(options);
    child.wait_for_output(prompt);
    kill(child.pid(), signal);
    const ChildResult run = child.finish();
    EXPECT_EQ(run.err, "") << strsignal(signal);
    EXPECT_EQ(run.out, dialogue) << strsignal(signal);
    EXPECT_EQ(run.exit_code, 0) << strsignal(signal);
  }
}

// ---- Limits and signals from outside ----------------------------------

TEST(Limits, FileSizeLimitIsAWriteError) {
  TempDir dir;
  constexpr rlim_t limit = 4096;
  ChildOptions options = in_folder(dir, {.input = "1\n1\n"});
  options.in_child = [] {
    const rlimit small{limit, limit};
    setrlimit(RLIMIT_FSIZE, &small);
  };
  const ChildResult run = run_child(options);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.err, "runmsg: File too large\r\n" +
                         severe_line(38, "error during write", 1, dir.file("Result.txt")));
  EXPECT_EQ(run.exit_code, 38);
  // The record that crossed the limit is taken back whole.
  EXPECT_EQ(read_file(dir.file("Result.txt")).size(), limit / 41 * 41);
}

// Under a small stack limit a severe diagnostic still ends the run with its
// own number, traceback or not: reporting needs no more stack than the run.
TEST(Limits, SmallStackStillReportsEachDiagnosticByItsNumber) {
#ifdef WAVEBOX_SANITIZED
  GTEST_SKIP() << "skipped: the sanitizers' own run-time needs more stack than 32 KiB";
#endif
  if (wavebox_is_emulated()) {
    GTEST_SKIP() << "skipped: the limit would bind the emulator, which gives its program a stack "
                    "of its own";
  }
  struct Row {
    const char* input;
    int status;
  };
  const Row rows[] = {{"y\n", 59}, {"", 24}, {"2147483648\n", 64}, {"1\ny\n", 59}, {"1\n1\n", 0}};
  for (const char* trace : {"RTE_DISABLE_STACK_TRACE=1", "RTE_DISABLE_STACK_TRACE=0"}) {
    for (const Row& row : rows) {
      TempDir dir;
      ChildOptions options{.input = row.input, .env = {trace}, .cwd = dir.path()};
      options.in_child = [] {
        const rlimit small{rlim_t{32} * 1024, rlim_t{32} * 1024};
        setrlimit(RLIMIT_STACK, &small);
      };
      const ChildResult run = run_child(options);
      EXPECT_EQ(run.signal, 0) << row.input << trace;
      EXPECT_EQ(run.exit_code, row.status) << row.input << trace << run.err;
      if (row.status != 0) {
        const std::string line = "runmsg: severe (" + std::to_string(row.status) + "): ";
        EXPECT_EQ(run.err.substr(0, line.size()), line) << row.input << trace;
      }
    }
  }
}

// ---- Standard streams inherited in non-blocking mode -----------------------

// Set up in the child: leaves descriptor `fd` non-blocking, and starts a
// watcher that shares it and, once wavebox has ended, tells on standard
// error whether the mode, which the two share, is still non-blocking.
void make_non_blocking_and_watch(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  const pid_t wavebox = getpid();
  if (fork() != 0) return;
  while (getppid() == wavebox) usleep(10 * 1000);
  const bool kept = (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
  const char* said = kept ? "non-blocking still\n" : "made blocking\n";
  if (write(2, said, std::strlen(said)) < 0) _exit(1);
  _exit(0);
}

// A terminal that an earlier program left non-blocking, or a non-blocking
// pipe: the run waits for the entries, each typed once the run sleeps in
// its wait after the prompt.
TEST(NonBlockingStreams, TheRunWaitsForEachEntry) {
  TempDir dir;
  ChildOptions options = in_folder(dir, {.hold_input = true});
  options.in_child = [] { make_non_blocking_and_watch(0); };
  RunningChild child(options);
  ASSERT_TRUE(child.wait_for_output(prompt));
  ASSERT_TRUE(wait_until_sleeping_in(child.pid(), input_waits()));
  child.send("1\n");
  ASSERT_TRUE(child.wait_for_output(dialogue));
  ASSERT_TRUE(wait_until_sleeping_in(child.pid(), input_waits()));
  child.send("1\n");
  child.close_input();
  const ChildResult run = child.finish();
  EXPECT_EQ(run.err, "non-blocking still\n");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, dialogue);
}

// A control-C while the run waits on a non-blocking standard input ends it
// as it ends a waiting blocking read.
TEST(NonBlockingStreams, ControlCWhileWaitingEndsTheRunWithStatus130) {
  TempDir dir;
  ChildOptions options = in_folder(dir, {.signal_when = prompt, .hold_input = true});
  options.signal_to_send = SIGINT;
  options.in_child = [] { fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK); };
  const ChildResult run = run_child(options);
  EXPECT_EQ(run.err, event_line("control-C"));
  EXPECT_EQ(run.exit_code, 130);
  EXPECT_EQ(run.out, prompt);
}

// Standard output a non-blocking pipe that is full when the run begins and
// is drained once the run sleeps in its wait for room: the run waits.
TEST(NonBlockingStreams, TheRunWaitsForRoomToWrite) {
  TempDir dir;
  // The drainer starts when the test closes its end of `go`.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  ChildOptions options = in_folder(dir, {.input = "1\n1\n"});
  options.in_child = [go] {
    int full[2];
    if (pipe(full) != 0) _exit(120);
    fcntl(full[1], F_SETFL, fcntl(full[1], F_GETFL) | O_NONBLOCK);
    const char filler[512] = {};
    while (write(full[1], filler, sizeof filler) > 0) {
    }
    // The drainer copies the pipe to the test's own pipe once told to.
    if (fork() == 0) {
      close(full[1]);
      close(go[1]);
      char told = 0;
      if (read(go[0], &told, 1) < 0) _exit(1);
      char block[4096];
      for (ssize_t got; (got = read(full[0], block, sizeof block)) > 0;) {
        if (write(1, block, static_cast<std::size_t>(got)) != got) _exit(1);
      }
      _exit(0);
    }
    close(go[0]);
    close(go[1]);
    close(full[0]);
    dup2(full[1], 1);
    close(full[1]);
    make_non_blocking_and_watch(1);
  };
  RunningChild child(options);
  close(go[0]);
  const ::testing::AssertionResult waited = wait_until_sleeping_in(child.pid(), output_waits());
  close(go[1]);
  ASSERT_TRUE(waited);
  const ChildResult run = child.finish();
  EXPECT_EQ(run.err, "non-blocking still\n");
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_GE(run.out.size(), dialogue.size());
  const std::size_t filled = run.out.size() - dialogue.size();
  EXPECT_EQ(run.out.substr(filled), dialogue);
  EXPECT_EQ(run.out.substr(0, filled), std::string(filled, '\0'));
}

TEST(FaultSignals, SentByAnotherProcessTakeTheirDefaultAction) {
  for (const int signal : {SIGFPE, SIGSEGV, SIGBUS, SIGILL, SIGTRAP}) {
    for (const char* ignore : {"RTE_IGNORE_EXCEPTIONS=0", "RTE_IGNORE_EXCEPTIONS=1"}) {
      TempDir dir;
      ChildOptions options = in_folder(dir, {.env = {ignore}, .signal_when = prompt});
      options.signal_to_send = signal;
      options.in_child = [] {
        const rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
      };
      const ChildResult run = run_child(options);
      EXPECT_EQ(run.signal, signal) << strsignal(signal) << " " << ignore;
      EXPECT_EQ(run.err, "") << strsignal(signal) << " " << ignore;
    }
  }
}

// ---- Runs side by side -------------------------------------------------

TEST(SideBySide, SecondRunInTheSameFolderFindsTheFileLocked) {
  TempDir dir;
  RunningChild first(in_folder(dir, {.input = "1\n", .hold_input = true}));
  ASSERT_TRUE(first.wait_for_output(closing_prompt));
  const std::string written = read_file(dir.file("Result.txt"));
  const ChildResult second = run_child(in_folder(dir, {.input = "2\n1\n"}));
  EXPECT_EQ(second.err, "runmsg: The file is locked by another process\r\n" +
                            severe_line(30, "open failure", 1, dir.file("Result.txt")));
  EXPECT_EQ(second.exit_code, 30);
  EXPECT_EQ(read_file(dir.file("Result.txt")), written);
  first.send("1\n");
  first.close_input();
  const ChildResult run = first.finish();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(read_file(dir.file("Result.txt")), written);
}

// Whether process `pid` has `path` open.
bool holds_open(pid_t pid, const std::string& path) {
  std::error_code failed;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(folder, failed)) {
    if (std::filesystem::read_symlink(entry.path(), failed) == path) return true;
  }
  return false;
}

TEST(SideBySide, TwoRunsShareOneReadOnlyAnswersFile) {
  TempDir dir;
  const OrdinaryUser user(dir);
  if (!user.skip_reason().empty()) GTEST_SKIP() << user.skip_reason();
  const std::string answers = dir.file("answers.txt");
  write_file(answers, "1\n1\n");
  ASSERT_EQ(chmod(answers.c_str(), 0444), 0);
  if (user.may_write(answers)) GTEST_SKIP() << "skipped: the permission bits do not bind this user";
  for (const char* sub : {"one", "two"}) {
    ASSERT_EQ(mkdir(dir.file(sub).c_str(), 0755), 0);
    ASSERT_EQ(chown(dir.file(sub).c_str(), geteuid() == 0 ? 65534 : geteuid(),
                    geteuid() == 0 ? 65534 : getegid()),
              0);
  }
  ChildOptions options{.env = {"RTE_READ=" + answers, "RTE_DISABLE_STACK_TRACE=1"}};
  user.apply(options);
  // The first run is stopped while it holds the answers file, so that the
  // second certainly reads it at the same time.
  for (int attempt = 0; attempt < 50; ++attempt) {
    ChildOptions first_options = options;
    first_options.cwd = dir.file("one");
    RunningChild first(first_options);
    while (!holds_open(first.pid(), answers) && kill(first.pid(), 0) == 0 &&
           first.out_so_far().find(closing_prompt) == std::string::npos) {
      usleep(100);
    }
    kill(first.pid(), SIGSTOP);
    if (!holds_open(first.pid(), answers)) {
      kill(first.pid(), SIGCONT);
      first.finish();
      continue;  // it was too quick this time
    }
    ChildOptions second_options = options;
    second_options.cwd = dir.file("two");
    const ChildResult second = run_child(second_options);
    kill(first.pid(), SIGCONT);
    const ChildResult run = first.finish();
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_code, 0);
    return;
  }
  FAIL() << "the first run never held the answers file long enough to be stopped";
}

TEST(SideBySide, BlocksOfRunsSharingALogFileNeverInterleave) {
  TempDir dir;
  constexpr int runs = 20;
  std::vector<std::unique_ptr<TempDir>> folders;
  std::vector<std::unique_ptr<RunningChild>> children;
  for (int i = 0; i < runs; ++i) {
    folders.push_back(std::make_unique<TempDir>());
    children.push_back(std::make_unique<RunningChild>(
        ChildOptions{.input = "y\n",
                     .env = {"RTE_DIAGNOSTIC_LOG_FILE=" + dir.file("shared.log")},
                     .cwd = folders.back()->path()}));
  }
  std::string block;
  for (auto& child : children) {
    const ChildResult run = child->finish();
    EXPECT_EQ(run.exit_code, 59);
    block = run.err;  // every run shows the same block: the same program, the same frames
  }
  ASSERT_GT(block.size(), 512u);  // more than the pieces the blocks were once written in
  const std::string log = read_file(dir.file("shared.log"));
  ASSERT_EQ(log.size(), block.size() * runs);
  for (int i = 0; i < runs; ++i) {
    EXPECT_EQ(log.substr(block.size() * static_cast<std::size_t>(i), block.size()), block)
        << "block " << i;
  }
}

// ---- Long names --------------------------------------------------------

TEST(LongNames, ConsoleOutputFileDeepInFoldersIsUsedWhole) {
  TempDir dir;
  const std::string folders = std::string(120, 'a') + "/" + std::string(120, 'b');
  std::filesystem::create_directories(dir.file(folders));
  const std::string name = folders + "/" + std::string(60, 'c') + ".txt";
  ASSERT_GT(name.size(), 256u);
  const ChildResult run =
      run_child(in_folder(dir, {.input = "1\n1\n", .env = {"RTE_PRINT=" + name}}));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(read_file(dir.file(name)), dialogue);
  EXPECT_FALSE(file_exists(dir.file(name.substr(0, 256))));
}

TEST(LongNames, NameTheSystemRefusesIsABadFileName) {
  TempDir dir;
  const std::string name = std::string(300, 'n') + ".txt";  // one component beyond 255
  const ChildResult run =
      run_child(in_folder(dir, {.input = "1\n1\n", .env = {"RTE_PRINT=" + name}}));
  EXPECT_EQ(run.err, severe_line(43, "file name specification error", -1, name));
  EXPECT_EQ(run.exit_code, 43);
}

}  // namespace
}  // namespace wavebox::testing
