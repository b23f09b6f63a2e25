// wavebox.exe from outside, run under wine by the Linux test runner: the
// dialogue, Result.txt, diagnostics with the system's own texts and Windows
// paths, full exit codes, tracebacks, console events and processor
// exceptions. WAVEBOX_WINDOWS_BUILD names the Windows build folder; the
// Linux build's wavebox is the reference for Result.txt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/result_digests.h"
#include "tests/support/sha256.h"
#include "tests/support/traceback_row.h"

namespace wavebox::testing {
namespace {

std::string windows_build() {
  const char* folder = std::getenv("WAVEBOX_WINDOWS_BUILD");
  return folder != nullptr ? folder : "";
}

std::string windows_wavebox() {
  return windows_build() + "/wavebox.exe";
}
std::string windows_probe() {
  return windows_build() + "/tests/windows/windows_probe.exe";
}

// Where the 32-bit side of wine runs under an emulator, every start of a
// 32-bit program costs about a minute: the brief set (WAVEBOX_WINE_BRIEF)
// takes the first case of a table only, and waits longer for each program.
bool brief() {
  return std::getenv("WAVEBOX_WINE_BRIEF") != nullptr;
}

template <typename Row, std::size_t n>
std::span<const Row> cases(const Row (&rows)[n]) {
  return {rows, brief() ? 1 : n};
}

// A Windows program under wine in `dir`, without wine's own messages.
ChildResult run_windows(const TempDir& dir, std::vector<std::string> argv, ChildOptions options) {
  argv.insert(argv.begin(), WINE_PROGRAM);
  options.argv = std::move(argv);
  options.cwd = dir.path();
  options.env.push_back("WINEDEBUG=-all");
  if (brief()) options.timeout_ms = 10 * 60000;
  return run_child(options);
}

// What a program writing `text` shows on a text-mode stream: each LF
// becomes CR LF.
std::string text_mode(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    if (c == '\n') shown += '\r';
    shown += c;
  }
  return shown;
}

// The text with every CR taken out.
std::string strip_cr(const std::string& text) {
  std::string plain;
  for (const char c : text) {
    if (c != '\r') plain += c;
  }
  return plain;
}

// The system's own text for one of its error codes, asked at test time:
// wine's texts are not Windows' own.
std::string system_text(int code) {
  TempDir dir;
  const ChildResult run = run_windows(dir, {windows_probe(), "message", std::to_string(code)}, {});
  EXPECT_EQ(run.exit_code, 0) << "no text for " << code;
  return run.out;
}

// The folder as Windows programs under wine see it (Z:\...).
std::string windows_name(const std::string& path) {
  const ChildResult run =
      run_child({.argv = {WINE_PROGRAM, "winepath", "-w", path}, .env = {"WINEDEBUG=-all"}});
  std::string name = run.out;
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  return name;
}

std::string severe_line(int number, const std::string& text, int unit, const std::string& file) {
  return "runmsg: severe (" + std::to_string(number) + "): " + text + ", unit " +
         std::to_string(unit) + ", file " + file + "\r\r\n";
}

// Splits off the eight hex digits and line end that `windows_probe
// exit-code` appends to the child's own output.
unsigned long split_exit_code(std::string& out) {
  if (out.size() < 9 || out.back() != '\n') return 0xFFFFFFFFUL;
  const unsigned long code = std::stoul(out.substr(out.size() - 9, 8), nullptr, 16);
  out.resize(out.size() - 9);
  return code;
}

// The first wine program to start brings up wine's own background programs,
// which keep the standard streams they inherited: started here on
// /dev/null, they hold no test's pipes open after its program has ended.
class WineBackground : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!windows_build().empty()) {
      [[maybe_unused]] const int status =
          std::system(("WINEDEBUG=-all '" WINE_PROGRAM "' cmd /c exit </dev/null >/dev/null 2>&1"));
    }
  }
};
const auto* const wine_background = ::testing::AddGlobalTestEnvironment(new WineBackground);

class Wine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (windows_build().empty()) GTEST_SKIP() << "skipped: WAVEBOX_WINDOWS_BUILD is not set";
  }
};

TEST_F(Wine, ARunGivesTheDialogueAndTheLinuxBuildsResultFile) {
  const char* const levels[] = {"1", "2", "-7", "123456"};
  for (const char* level : cases(levels)) {
    TempDir windows, reference;
    const std::string input = std::string(level) + "\n1\n";
    const ChildResult run = run_windows(windows, {windows_wavebox()}, {.input = input});
    EXPECT_EQ(run.out, wavebox_dialogue) << level;
    EXPECT_EQ(run.err, "") << level;
    EXPECT_EQ(run.exit_code, 0) << level;
    ASSERT_EQ(run_child({.input = input, .cwd = reference.path()}).exit_code, 0);
    const std::string result = read_file(windows.file("Result.txt"));
    EXPECT_EQ(result.size(), 4961u) << level;
    EXPECT_EQ(result, read_file(reference.file("Result.txt"))) << level;
  }
}

// Every level of the recorded table, to the last byte. The brief set takes
// level 0 alone, whose not-a-number cells its other whole runs do not meet.
TEST_F(Wine, EachRecordedLevelGivesItsRecordedFile) {
  for (const ResultDigest& row : result_digests) {
    if (brief() && row.level != 0) continue;
    TempDir dir;
    const std::string input = std::to_string(row.level) + "\n1\n";
    const ChildResult run = run_windows(dir, {windows_wavebox()}, {.input = input});
    EXPECT_EQ(run.exit_code, 0) << row.level;
    EXPECT_EQ(sha256_hex(read_file(dir.file("Result.txt"))), row.sha256) << row.level;
  }
}

// --help and --version as Windows commands write them: every line ends with
// CR LF, and nothing starts with a blank.
TEST_F(Wine, HelpAndVersionEndTheirLinesWithCrLf) {
  TempDir dir;
  const ChildResult version = run_windows(dir, {windows_wavebox(), "--version"}, {});
  EXPECT_EQ(version.out, "wavebox " WAVEBOX_VERSION "\r\n");
  EXPECT_EQ(version.exit_code, 0);
  const ChildResult help = run_windows(dir, {windows_wavebox(), "--help"}, {});
  EXPECT_EQ(help.out.rfind("Usage: wavebox [--help | --version]\r\n", 0), 0u) << help.out;
  EXPECT_EQ(help.out, text_mode(strip_cr(help.out)));
  EXPECT_EQ(help.exit_code, 0);
}

TEST_F(Wine, EntriesThatEndTheRunGiveTheFullExitCode) {
  struct Row {
    const char* what;
    std::string input;
    int number;
    std::string text;
  };
  const Row rows[] = {
      {"a word as the level", "y\n", 59, "list-directed I/O syntax error"},
      {"no input at all", "", 24, "end-of-file during read"},
      {"a level beyond int32", "2147483648\n", 64, "input conversion error"},
      {"y as the closing entry", "1\ny\n", 59, "list-directed I/O syntax error"},
  };
  for (const Row& row : cases(rows)) {
    TempDir dir;
    const ChildResult direct = run_windows(
        dir, {windows_wavebox()}, {.input = row.input, .env = {"RTE_DISABLE_STACK_TRACE=1"}});
    EXPECT_EQ(direct.err, severe_line(row.number, row.text, -4, "CONIN$")) << row.what;
    // The parent under Linux sees the low byte of the code.
    EXPECT_EQ(direct.exit_code, row.number) << row.what;
    if (brief()) continue;  // the probe below is one start more
    ChildResult run = run_windows(dir, {windows_probe(), "exit-code", windows_wavebox()},
                                  {.input = row.input, .env = {"RTE_DISABLE_STACK_TRACE=1"}});
    // What %ERRORLEVEL% shows on Windows.
    EXPECT_EQ(split_exit_code(run.out), 0xC0000000UL + row.number) << row.what;
    EXPECT_EQ(run.err, severe_line(row.number, row.text, -4, "CONIN$")) << row.what;
  }
}

TEST_F(Wine, AFolderInTheWayIsNamedByItsWindowsPath) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("Result.txt").c_str(), 0777), 0);
  const ChildResult run = run_windows(dir, {windows_wavebox()},
                                      {.input = "1\n1\n", .env = {"RTE_DISABLE_STACK_TRACE=1"}});
  EXPECT_EQ(run.err, severe_line(9, "permission to access file denied", 1,
                                 windows_name(dir.path()) + "\\Result.txt"));
  EXPECT_EQ(run.exit_code, 9);
  EXPECT_EQ(run.out, " Energy level?\r\n");
}

TEST_F(Wine, ASecondRunInTheFolderMeetsASharingViolation) {
  TempDir dir;
  RunningChild first({.argv = {WINE_PROGRAM, windows_wavebox()},
                      .input = "1\n",
                      .env = {"WINEDEBUG=-all"},
                      .cwd = dir.path(),
                      .hold_input = true});
  ASSERT_TRUE(first.wait_for_output(" Press any key to continue\r\n"));
  const ChildResult second = run_windows(dir, {windows_wavebox()},
                                         {.input = "2\n1\n", .env = {"RTE_DISABLE_STACK_TRACE=1"}});
  EXPECT_EQ(second.err,
            "runmsg: " + text_mode(system_text(32)) +
                severe_line(30, "open failure", 1, windows_name(dir.path()) + "\\Result.txt"));
  EXPECT_EQ(second.exit_code, 30);
  first.send("1\n");
  first.close_input();
  const ChildResult done = first.finish();
  EXPECT_EQ(done.exit_code, 0);
  TempDir reference;
  ASSERT_EQ(run_child({.input = "1\n1\n", .cwd = reference.path()}).exit_code, 0);
  EXPECT_EQ(read_file(dir.file("Result.txt")), read_file(reference.file("Result.txt")));
}

TEST_F(Wine, AMissingAnswersFileIsNamedByItsWindowsPath) {
  TempDir dir;
  const ChildResult run = run_windows(
      dir, {windows_wavebox()},
      {.input = "1\n1\n", .env = {"RTE_READ=missing.txt", "RTE_DISABLE_STACK_TRACE=1"}});
  EXPECT_EQ(run.err,
            severe_line(29, "file not found", -4, windows_name(dir.path()) + "\\missing.txt"));
  EXPECT_EQ(run.exit_code, 29);
}

TEST_F(Wine, TheTracebackNamesWavebox) {
  TempDir dir;
  const ChildResult run = run_windows(dir, {windows_wavebox()}, {.input = "y\n"});
  const std::string line = severe_line(59, "list-directed I/O syntax error", -4, "CONIN$");
  ASSERT_EQ(run.err.substr(0, line.size()), line);
  const std::string header =
      "Image              PC        Routine            Line        Source             \r\n";
  ASSERT_EQ(run.err.substr(line.size(), header.size()), header);
  // Rows of wavebox.exe first, module-relative addresses within its image,
  // then the system's modules; the closing line last.
  std::size_t at = line.size() + header.size();
  int own_rows = 0;
  TracebackRow row;
  while (parse_traceback_row(run.err.substr(at, run.err.find("\r\n", at) - at), row)) {
    if (row.image == "wavebox.exe      ") {
      ++own_rows;
      EXPECT_LT(row.pc, 0x1000000UL);
    }
    at = run.err.find("\r\n", at) + 2;
  }
  EXPECT_GE(own_rows, 3);
  EXPECT_EQ(run.err.substr(at), "\r\nIncrementally linked image--PC correlation disabled.\r\n");
}

// On a terminal wine gives the program a console: a control-C typed there
// reaches wavebox's console control routine as the system's event.
TEST_F(Wine, ControlCTypedOnTheConsoleEndsTheRunWith130) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  struct CloseAtEnd {
    int fd;
    ~CloseAtEnd() { close(fd); }
  } master_closer{master};
  ASSERT_EQ(fcntl(master, F_SETFD, FD_CLOEXEC), 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  TempDir dir;
  RunningChild child({.argv = {WINE_PROGRAM, windows_wavebox()},
                      .env = {"WINEDEBUG=-all"},
                      .cwd = dir.path(),
                      .in_child =
                          [slave] {
                            setsid();  // the terminal becomes the session's own
                            const int fd = open(slave.c_str(), O_RDWR);
                            if (fd < 0) _exit(127);
                            for (int stream = 0; stream < 3; ++stream) dup2(fd, stream);
                            if (fd > 2) close(fd);
                          },
                      .hold_input = true});
  // Everything the console shows, wine's cursor sequences included, until
  // `text` appears or the program ends.
  std::string shown;
  const auto read_until = [&](const std::string& text) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (shown.find(text) == std::string::npos && std::chrono::steady_clock::now() < give_up) {
      pollfd ready{master, POLLIN, 0};
      if (poll(&ready, 1, 200) <= 0) continue;
      char block[512];
      const ssize_t got = read(master, block, sizeof block);
      if (got <= 0) return;
      shown.append(block, static_cast<std::size_t>(got));
    }
  };
  read_until(" Energy level?");
  ASSERT_NE(shown.find(" Energy level?"), std::string::npos) << shown;
  ASSERT_EQ(write(master, "\x03", 1), 1);
  const std::string event_line = "runmsg: error (200): program aborting due to control-C event";
  read_until(event_line);
  // Without the line the program may still be waiting: the child is
  // killed as the test ends.
  ASSERT_NE(shown.find(event_line), std::string::npos) << shown;
  const ChildResult run = child.finish();
  EXPECT_EQ(run.exit_code, 130);
  EXPECT_FALSE(file_exists(dir.file("Result.txt")));
}

// Control-BREAK and close cannot be sent to a program under wine, and
// control-C only on a console: the probe calls wavebox's console control
// routine as the system would, on a thread of its own, while the dialogue
// waits for the level.
TEST_F(Wine, ConsoleEventsEndTheRunWaitingAtThePrompt) {
  struct Row {
    int event;
    const char* name;
    int status;
  };
  const Row rows[] = {{0, "control-C", 130}, {1, "control-BREAK", 1}, {2, "window-CLOSE", 2}};
  for (const Row& row : rows) {
    TempDir dir;
    const ChildResult run = run_windows(dir, {windows_probe(), "event", std::to_string(row.event)},
                                        {.hold_input = true});
    EXPECT_EQ(run.out, " Energy level?\r\n") << row.name;
    EXPECT_EQ(run.err, std::string("runmsg: error (200): program aborting due to ") + row.name +
                           " event\r\r\n")
        << row.name;
    EXPECT_EQ(run.exit_code, row.status) << row.name;
    EXPECT_FALSE(file_exists(dir.file("Result.txt"))) << row.name;
  }
}

TEST_F(Wine, ProcessorExceptionsAreReportedWithTheirFullCode) {
  struct Row {
    const char* kind;
    int number;
    const char* text;
    bool first_row_in_routine;  // a stack overflow may stop in a stack probe
  };
  const Row rows[] = {
      {"null-write", 157, "access violation", true},
      {"divide-by-zero", 164, "integer divide by zero", true},
      {"recursion", 170, "stack overflow", false},
  };
  for (const Row& row : rows) {
    TempDir dir;
    ChildResult run =
        run_windows(dir, {windows_probe(), "exit-code", windows_probe(), "fault", row.kind}, {});
    EXPECT_EQ(split_exit_code(run.out), 0xC0000000UL + row.number) << row.kind;
    const std::string line = "runmsg: severe (" + std::to_string(row.number) +
                             "): Program Exception - " + row.text + "\r\r\n";
    ASSERT_EQ(run.err.substr(0, line.size()), line) << row.kind << run.err;
    if (!row.first_row_in_routine) continue;
    const std::size_t first_row = run.err.find("\r\n", line.size()) + 2;
    TracebackRow first;
    ASSERT_TRUE(parse_traceback_row(
        run.err.substr(first_row, run.err.find("\r\n", first_row) - first_row), first))
        << row.kind;
    EXPECT_EQ(first.image, "windows_probe.exe");
    const unsigned long routine = std::stoul(run.out.substr(0, 8), nullptr, 16);
    EXPECT_GE(first.pc, routine) << row.kind;
    EXPECT_LT(first.pc, routine + 0x100) << row.kind;
  }
}

// With RTE_IGNORE_EXCEPTIONS the exception goes on to the system, which
// ends the process with the exception's own code; wavebox shows nothing.
TEST_F(Wine, IgnoredExceptionsEndWithTheSystemsCode) {
  TempDir dir;
  const ChildResult run =
      run_windows(dir, {windows_probe(), "exit-code", windows_probe(), "fault", "null-write"},
                  {.env = {"RTE_IGNORE_EXCEPTIONS=yes"},
                   // With a display wine's debugger would show a window and wait.
                   .unset = {"DISPLAY", "WAYLAND_DISPLAY"}});
  // Wine's debugger writes its report among the output: the code is found
  // as a line of its own.
  EXPECT_NE(run.out.find("\nC0000005\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.err.find("runmsg:"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace wavebox::testing
