// How a run ends without a failed statement: console events on their own
// thread, processor exceptions, the division check and the start-up state.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/console_events.h"
#include "tests/support/traceback_row.h"

namespace wavebox::testing {
namespace {

ChildResult run_probe(std::vector<std::string> args, ChildOptions options = {}) {
  args.insert(args.begin(), FAULT_PROBE);
  options.argv = std::move(args);
  return run_child(options);
}

TEST(ConsoleEvents, EndTheRunWaitingAtThePrompt) {
  for (const EventRow& row : event_rows) {
    TempDir dir;
    const ChildResult run = run_child(
        {.cwd = dir.path(), .signal_when = " Energy level?\r\n", .signal_to_send = row.signal});
    EXPECT_EQ(run.err,
              event_line(row.name))
        << row.name;  // no traceback behind an error-class line
    EXPECT_EQ(run.exit_code, row.status) << row.name;
    EXPECT_EQ(run.out, " Energy level?\r\n") << row.name;
    EXPECT_FALSE(file_exists(dir.file("Result.txt"))) << row.name;
  }
}

TEST(ConsoleEvents, OtherSignalsKeepTheirDefault) {
  TempDir dir;
  const ChildResult run = run_child(
      {.cwd = dir.path(), .signal_when = " Energy level?\r\n", .signal_to_send = SIGTERM});
  EXPECT_EQ(run.signal, SIGTERM);
  EXPECT_EQ(run.err, "");
}

TEST(ConsoleEvents, BusyUnitIsPassedOverAndTheOthersClosed) {
  for (const EventRow& row : event_rows) {
    TempDir dir;
    const ChildResult run = run_probe({"hold-unit", dir.path()},
                                      {.signal_when = "holding\n", .signal_to_send = row.signal});
    EXPECT_EQ(run.exit_code, row.status) << row.name;
    EXPECT_EQ(run.out, "holding\nclosed " + dir.file("free.txt") + "\n") << row.name;
    EXPECT_EQ(run.err, event_line(row.name));
  }
}

TEST(ConsoleEvents, ProgramsOwnHandlerRunsInstead) {
  const ChildResult run =
      run_probe({"own-interrupt-handler"}, {.signal_when = "waiting\n", .signal_to_send = SIGINT});
  EXPECT_EQ(run.out, "waiting\nthe program's own handler\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 7);
}

struct FaultRow {
  const char* command;
  int number;
  const char* text;
  int ignored_signal;  // what ends the process when exceptions are ignored
};

// ARM divides an integer by zero without a trap (the quotient is zero), and
// a program cannot step itself there: those two rows are x86's alone.
const FaultRow fault_rows[] = {
    {"subscript", 161, "array bounds exceeded", SIGABRT},
    {"null-write", 157, "access violation", SIGSEGV},
#if defined(__x86_64__)
    {"divide-by-zero", 164, "integer divide by zero", SIGFPE},
#endif
    {"illegal-instruction", 168, "illegal instruction", SIGILL},
    {"breakpoint", 159, "breakpoint", SIGTRAP},
#if defined(__x86_64__)
    {"single-step", 160, "single step", SIGTRAP},
#endif
    {"misaligned", 158, "datatype misalignment", SIGBUS},
    {"in-page", 167, "in page error", SIGBUS},
};

TEST(ProcessorExceptions, ReportedWithATracebackFromTheFault) {
  for (const FaultRow& row : fault_rows) {
    const ChildResult run = run_probe({row.command});
    const std::string line = "runmsg: severe (" + std::to_string(row.number) +
                             "): Program Exception - " + row.text + "\r\r\n";
    EXPECT_EQ(run.exit_code, row.number) << row.command;
    ASSERT_EQ(run.err.substr(0, line.size()), line) << row.command << run.err;
    // The first row lies in the routine that faulted, whose start the probe
    // announced on standard output.
    const std::size_t first_row = run.err.find("\r\n", line.size()) + 2;
    const std::string row_text =
        run.err.substr(first_row, run.err.find("\r\n", first_row) - first_row);
    TracebackRow first;
    ASSERT_TRUE(parse_traceback_row(row_text, first)) << row.command << ": " << row_text;
    EXPECT_EQ(first.image, "fault_probe      ");
    const unsigned long routine = std::stoul(run.out.substr(0, 8), nullptr, 16);
    const unsigned long pc = first.pc;
    EXPECT_GE(pc, routine) << row.command;
    EXPECT_LT(pc, routine + 0x400) << row.command;  // the probe's routines are short
    EXPECT_NE(run.err.find("\r\nIncrementally linked image--PC correlation disabled.\r\n"),
              std::string::npos);
  }
}

TEST(ProcessorExceptions, IgnoredOnesEndByTheSignalUnreported) {
  for (const FaultRow& row : fault_rows) {
    const ChildResult run = run_probe({row.command}, {.env = {"RTE_IGNORE_EXCEPTIONS=yes"}});
    EXPECT_EQ(run.signal, row.ignored_signal) << row.command;
    EXPECT_EQ(run.err, "") << row.command;
  }
}

// Whatever the stack limit: wavebox finds the main stack's extent from it.
// Besides the inherited limit, a small and a large one; not an unlimited
// one, which the recursion would fill memory to reach. An emulator gives the
// program a stack of its own size whatever the limit says, so there the
// inherited limit alone is tried.
TEST(ProcessorExceptions, StackOverflowIsReportedToo) {
  rlimit inherited{};
  ASSERT_EQ(getrlimit(RLIMIT_STACK, &inherited), 0);
  for (const rlim_t limit : {rlim_t{0}, rlim_t{256} << 10, rlim_t{64} << 20}) {
    if (limit != 0 && wavebox_is_emulated()) continue;
    if (limit > inherited.rlim_max) {
      std::printf("stack limit %lu skipped: above the hard limit\n",
                  static_cast<unsigned long>(limit));
      continue;
    }
    ChildOptions options{.env = {"RTE_DISABLE_STACK_TRACE=1"}};
    if (limit != 0) {  // 0: the limit this test inherited
      options.in_child = [limit] {
        rlimit stack{};
        getrlimit(RLIMIT_STACK, &stack);
        stack.rlim_cur = limit;
        setrlimit(RLIMIT_STACK, &stack);
      };
    }
    const ChildResult run = run_probe({"recursion"}, options);
    EXPECT_EQ(run.err, "runmsg: severe (170): Program Exception - stack overflow\r\r\n")
        << "limit " << limit;
    EXPECT_EQ(run.exit_code, 170) << "limit " << limit;
  }
}

TEST(ProcessorExceptions, OtherCodeShowsItsLowSixteenBits) {
  const ChildResult run = run_probe({"other-code"}, {.env = {"RTE_DISABLE_STACK_TRACE=1"}});
  EXPECT_EQ(run.err,
            "runmsg: severe (172): Program Exception - exception code = 0x7363 (29539)\r\r\n");
  EXPECT_EQ(run.exit_code, 172);
}

TEST(ProcessorExceptions, FaultDuringTheWalkEndsItAbnormally) {
  const ChildResult run = run_probe({"fault-in-walk"});
  EXPECT_EQ(run.err,
            "runmsg: severe (41): insufficient virtual memory\r\r\n"
            "Image              PC        Routine            Line        Source             \r\n"
            "\r\nStack trace terminated abnormally.\r\n");
  EXPECT_EQ(run.exit_code, 41);
}

TEST(DivisionCheck, FaultyDivideEndsTheRunBeforeThePrompt) {
  TempDir dir;
  const ChildResult run =
      run_probe({"flawed-divide"},
                {.input = "1\n1\n", .env = {"RTE_DISABLE_STACK_TRACE=1"}, .cwd = dir.path()});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "runmsg: severe (201): Intel Pentium fdiv flaw detected, please update the "
            "processor\r\r\n");
  EXPECT_EQ(run.exit_code, 201);
}

TEST(DivisionCheck, FlawedProcessorMayRunWhenAllowed) {
  TempDir dir;
  const ChildResult run =
      run_probe({"flawed-divide"},
                {.input = "1\n1\n", .env = {"RTE_RUN_FLAWED_PENTIUM=1"}, .cwd = dir.path()});
  EXPECT_EQ(run.out, wavebox_dialogue);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
}

TEST(StartUp, FloatingPointEnvironment) {
  const ChildResult run = run_probe({"floating-point"});
  EXPECT_EQ(run.out,
            "masked yes\nnearest yes\nflush-to-zero no\ndenormals-are-zero no\n"
            "subnormal kept yes\ndivision by zero gives infinity yes\n");
  EXPECT_EQ(run.exit_code, 0);
}

TEST(StartUp, NoErrorDialogsMeansNoCoreDumps) {
  // Containers often set a hard limit of 0; the soft limit can then only be 0.
  rlimit inherited{};
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &inherited), 0);
  const rlim_t some = std::min<rlim_t>(rlim_t{1} << 20, inherited.rlim_max);
  const auto allow_cores = [some] {
    rlimit limit{};
    getrlimit(RLIMIT_CORE, &limit);
    limit.rlim_cur = some;
    setrlimit(RLIMIT_CORE, &limit);
  };
  // Under AddressSanitizer, keep it from zeroing the limit on its own.
  const std::string sanitizer = "ASAN_OPTIONS=disable_coredump=0";
  EXPECT_EQ(run_probe({"core-limit"}, {.env = {sanitizer}, .in_child = allow_cores}).out,
            "core limit " + std::to_string(some) + "\n");
  EXPECT_EQ(run_probe({"core-limit"},
                      {.env = {sanitizer, "RTE_NOERROR_DIALOGS=Y"}, .in_child = allow_cores})
                .out,
            "core limit 0\n");
}

TEST(StartUp, WithoutTheEventThreadEachEventStillEndsTheRunAsItself) {
  // Blocked for a thread that never came, the signal would be held for ever;
  // left to its default, it would end the run without its line.
  for (const EventRow& row : event_rows) {
    const ChildResult run =
        run_probe({"no-event-thread"}, {.signal_when = "waiting\n", .signal_to_send = row.signal});
    EXPECT_FALSE(run.timed_out) << row.name;
    EXPECT_EQ(run.signal, 0) << row.name;
    EXPECT_EQ(run.err, event_line(row.name));
    EXPECT_EQ(run.exit_code, row.status) << row.name;
  }
}

TEST(StartUp, ClosedStandardDescriptorIsHeldWithoutDevNull) {
  struct Row {
    const char* name;
    ChildOptions options;
    const char* err;
  };
  const Row rows[] = {
      {"standard input closed",
       {.close_stdin = true},
       "standard output: written\nstandard input: Bad file descriptor\n"},
      {"standard output closed",
       {.close_stdout = true},
       "standard output: Bad file descriptor\nstandard input: read\n"},
  };
  for (const Row& row : rows) {
    TempDir dir;
    ChildOptions options = row.options;
    options.input = "x";
    const ChildResult run = run_probe({"no-null-device", dir.path()}, options);
    EXPECT_EQ(run.err, row.err) << row.name;
    EXPECT_EQ(run.exit_code, 0) << row.name;
    // Had the file taken the descriptor's number, it would hold the write or
    // have been read from.
    EXPECT_TRUE(file_exists(dir.file("file.txt"))) << row.name;
    EXPECT_EQ(read_file(dir.file("file.txt")), "") << row.name;
  }
}

}  // namespace
}  // namespace wavebox::testing

namespace wavebox::testing {
namespace {

// The normal end and an event's end exclude each other, whichever comes
// first, each held at the moment that matters.
TEST(RunEnd, InterruptDuringTheNormalEndChangesNothing) {
  TempDir dir;
  const ChildResult run = run_probe({"interrupt-during-normal-end", dir.path()});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
}

TEST(RunEnd, NormalEndDuringAnInterruptWaitsForIt) {
  const ChildResult run = run_probe({"normal-end-during-interrupt"});
  EXPECT_EQ(run.err, "runmsg: error (200): program aborting due to control-C event\r\r\n");
  EXPECT_EQ(run.exit_code, 130);
}

// A terminal read that failed because the terminal went away gives way to
// the hang-up that follows it.
TEST(RunEnd, TerminalGoneBeforeItsHangUpEndsAsWindowClose) {
  const ChildResult run = run_probe({"terminal-gone"}, {.stdin_path = "/dev/null"});
  EXPECT_EQ(run.err, "runmsg: error (200): program aborting due to window-CLOSE event\r\r\n");
  EXPECT_EQ(run.exit_code, 2);
}

TEST(RunEnd, TerminalGoneWithoutAHangUpIsAReadError) {
  struct Row {
    const char* what;
    const char* argument;
    std::function<void()> in_child;
  };
  const Row rows[] = {
      {"no hang-up comes", "no-hang-up", nullptr},
      {"the hang-up is ignored", "", [] { signal(SIGHUP, SIG_IGN); }},
  };
  for (const Row& row : rows) {
    const ChildResult run =
        run_probe({"terminal-gone", row.argument}, {.stdin_path = "/dev/null",
                                                    .env = {"RTE_DISABLE_STACK_TRACE=1"},
                                                    .in_child = row.in_child});
    EXPECT_EQ(run.err,
              "runmsg: Input/output error\r\n"
              "runmsg: severe (39): error during read, unit -4, file CONIN$\r\r\n")
        << row.what;
    EXPECT_EQ(run.exit_code, 39) << row.what;
  }
}

}  // namespace
}  // namespace wavebox::testing
