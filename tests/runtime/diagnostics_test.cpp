// Diagnostics from outside: the line, the traceback behind it, where the
// block goes, and the fallbacks, with wavebox and a probe as child processes.
#include "runtime/diagnostics.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "runtime/traceback.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_platform.h"
#include "tests/support/traceback_row.h"

namespace wavebox::testing {
namespace {

const std::string syntax_line =
    "runmsg: severe (59): list-directed I/O syntax error, unit -4, file CONIN$\r\r\n";
const std::string header =
    "Image              PC        Routine            Line        Source             \r\n";
const std::string note = "\r\nIncrementally linked image--PC correlation disabled.\r\n";

ChildResult run_entry(const TempDir& dir, const std::string& input, std::vector<std::string> env) {
  return run_child({.input = input, .env = std::move(env), .cwd = dir.path()});
}

ChildResult run_probe(std::vector<std::string> args, std::vector<std::string> env = {}) {
  args.insert(args.begin(), DIAGNOSTIC_PROBE);
  return run_child({.argv = std::move(args), .env = std::move(env)});
}

// Splits a block into its line, header, rows and what follows the rows.
struct Block {
  std::string line, header;
  std::vector<std::string> rows;
  std::string rest;
};

Block split(const std::string& text) {
  Block block;
  std::size_t at = text.find("\r\r\n");
  if (at == std::string::npos) return block;
  block.line = text.substr(0, at + 3);
  std::size_t next = text.find("\r\n", at + 3);
  if (next == std::string::npos) return block;
  block.header = text.substr(at + 3, next + 2 - (at + 3));
  at = next + 2;
  while (at < text.size()) {
    next = text.find("\r\n", at);
    const std::string candidate = text.substr(at, next + 2 - at);
    TracebackRow parsed;
    if (next == std::string::npos || !parse_traceback_row(text.substr(at, next - at), parsed))
      break;
    block.rows.push_back(candidate);
    at = next + 2;
  }
  block.rest = text.substr(at);
  return block;
}

// A diagnostic is issued with exactly the arguments its text takes: any
// other call does not compile.
template <typename... Arguments>
concept Issuable = requires(Arguments... arguments) {
  runtime::issue_diagnostic(arguments...);
};

static_assert(Issuable<runtime::SevereIoDiagnostic, int, const char*>);
static_assert(Issuable<runtime::BareDiagnostic>);
static_assert(Issuable<decltype(runtime::code::internal_check), const char*, int>);
static_assert(!Issuable<runtime::SevereIoDiagnostic, const char*, int>, "unit and file swapped");
static_assert(!Issuable<runtime::SevereIoDiagnostic, int>, "the file left out");
static_assert(!Issuable<runtime::BareDiagnostic, int, const char*>, "arguments for no text");
static_assert(!Issuable<decltype(runtime::code::console_event), int>, "a number for a name");
static_assert(!Issuable<std::uint32_t>, "a bare number has no shape");
// Only a severe code reaches the end that does not return: the codes that
// name a unit, a source line or an exception exist in their severe form
// alone, and the bare and event codes that return are of their own type.
static_assert(!Issuable<runtime::Diagnostic<runtime::Shape::unit_and_file>, int, const char*>,
              "an I/O code that returns");
static_assert(!Issuable<runtime::Diagnostic<runtime::Shape::file_and_line>, const char*, int>,
              "a consistency check that returns");
static_assert(
    std::is_same_v<decltype(runtime::code::read_error), const runtime::SevereIoDiagnostic>);
static_assert(
    std::is_same_v<decltype(runtime::code::no_memory), const runtime::SevereBareDiagnostic>);
static_assert(!std::is_convertible_v<runtime::SevereBareDiagnostic, runtime::BareDiagnostic>);

// Each text is checked against its code's shape when it is compiled.
static_assert(runtime::text_fits("error during read, unit %d, file %s\r\n",
                                 runtime::Shape::unit_and_file));
static_assert(!runtime::text_fits("unit %s, file %d", runtime::Shape::unit_and_file));
static_assert(!runtime::text_fits("unit %d", runtime::Shape::unit_and_file));
static_assert(!runtime::text_fits("unit %d, file %s, line %d", runtime::Shape::unit_and_file));
static_assert(runtime::text_fits("code = 0x%lx (%ld)", runtime::Shape::exception_code));
static_assert(!runtime::text_fits("code = 0x%x (%d)", runtime::Shape::exception_code));
static_assert(runtime::text_fits("insufficient virtual memory", runtime::Shape::bare));

TEST(Traceback, FollowsTheLineOfAFailedStatement) {
  TempDir dir;
  const ChildResult run = run_entry(dir, "y\n", {});
  EXPECT_EQ(run.exit_code, 59);
  EXPECT_EQ(run.out, " Energy level?\r\n");  // no line end of the walk's own
  const Block block = split(run.err);
  EXPECT_EQ(block.line, syntax_line);
  EXPECT_EQ(block.header, header);
  EXPECT_GE(block.rows.size(), 1u);
  EXPECT_LE(block.rows.size(), 20u);
  EXPECT_EQ(block.rows.front().substr(0, 17), "wavebox          ");
  EXPECT_EQ(block.rest, note);
}

TEST(Traceback, RowsRepeatFromRunToRun) {
  TempDir one, two;
  EXPECT_EQ(run_entry(one, "y\n", {}).err, run_entry(two, "y\n", {}).err);
}

TEST(Traceback, SwitchedOffLeavesTheLineAlone) {
  for (const char* value : {"1", "T", "yes"}) {
    TempDir dir;
    const ChildResult run =
        run_entry(dir, "y\n", {std::string("RTE_DISABLE_STACK_TRACE=") + value});
    EXPECT_EQ(run.err, syntax_line) << value;
    EXPECT_EQ(run.exit_code, 59) << value;
  }
  TempDir dir;  // a false value keeps it
  EXPECT_EQ(split(run_entry(dir, "y\n", {"RTE_DISABLE_STACK_TRACE=0"}).err).rest, note);
}

TEST(Traceback, DeeperThanTwentyFramesShowsTwentyRows) {
  const ChildResult run = run_probe({"depth", "40"});
  EXPECT_EQ(run.exit_code, 41);
  const Block block = split(run.err);
  EXPECT_EQ(block.line, "runmsg: severe (41): insufficient virtual memory\r\r\n");
  EXPECT_EQ(block.header, header);
  EXPECT_EQ(block.rows.size(), 20u);
  EXPECT_EQ(block.rest, note);
  EXPECT_EQ(run.out, "");
}

TEST(Traceback, WalkThatFindsNoFurtherFrameEndsALineOnStandardOutput) {
  const ChildResult run = run_probe({"lost-walk"});
  EXPECT_EQ(run.exit_code, 41);
  const Block block = split(run.err);
  EXPECT_EQ(block.rows.size(), 3u);
  EXPECT_EQ(block.rest, note);
  EXPECT_EQ(run.out, "\r\n");
}

TEST(Traceback, NoteThatNoLongerFitsEndsAtTheLastByte) {
  char buffer[16];
  std::memset(buffer, '.', sizeof buffer);
  EXPECT_EQ(runtime::append_note(buffer, 4, sizeof buffer, "ab"), 6u);  // fits behind the text
  EXPECT_EQ(std::string(buffer, 6), "....ab");
  EXPECT_EQ(runtime::append_note(buffer, 12, sizeof buffer, "wxyz"), 16u);  // just fits
  EXPECT_EQ(runtime::append_note(buffer, 14, sizeof buffer, "NOTE"), 16u);  // over the end
  EXPECT_EQ(std::string(buffer + 12, 4), "NOTE");
}

TEST(Traceback, MissingWithoutExceptionContext) {
  const ChildResult run = run_probe({"no-context"});
  EXPECT_EQ(run.err, "runmsg: severe (41): insufficient virtual memory\r\r\n");
  EXPECT_EQ(run.exit_code, 41);
}

TEST(DiagnosticBuffer, LineAloneWhenTheBlockCannotBeHad) {
  const ChildResult run = run_probe({"no-block"});
  EXPECT_EQ(run.err, "runmsg: severe (41): insufficient virtual memory\r\r\n");
  EXPECT_EQ(run.exit_code, 41);
}

TEST(DiagnosticBuffer, NumberAloneWhenNoMemoryAtAll) {
  const ChildResult run = run_probe({"no-memory"});
  EXPECT_EQ(run.err, "41");
  EXPECT_EQ(run.exit_code, 41);
}

TEST(Catalogue, UnknownCodesAndErrorClass) {
  const ChildResult unknown = run_probe({"unknown"}, {"RTE_DISABLE_STACK_TRACE=1"});
  EXPECT_EQ(unknown.err,
            "runmsg: error (2457): Message not found\r\n"
            "runmsg: severe (2457): Message not found\r\n");
  EXPECT_EQ(unknown.out, "still running\n");
  EXPECT_EQ(unknown.exit_code, 0x99);
  const ChildResult error = run_probe({"error-class"});
  EXPECT_EQ(error.err, "runmsg: error (200): program aborting due to test event\r\r\n");
  EXPECT_EQ(error.out, "still running\n");
  EXPECT_EQ(error.exit_code, 0);
}

TEST(SystemErrorLine, PlatformTextOrItsAbsence) {
  EXPECT_EQ(run_probe({"system-line", "13"}).err, "runmsg: Permission denied\r\n");
  EXPECT_EQ(run_probe({"system-line", "99999"}).err,
            "runmsg: FormatMessage failed for sysmem message number 99999");
}

TEST(WhereTheTextGoes, LogFileWithTheDisplayOff) {
  TempDir shown, logged;
  const ChildResult reference = run_entry(shown, "y\n", {});
  const std::string log = logged.file("diagnostics.log");
  const ChildResult run = run_entry(
      logged, "y\n", {"RTE_DIAGNOSTIC_LOG_FILE=" + log, "RTE_DISABLE_DIAGNOSTIC_DISPLAY=1"});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 59);
  EXPECT_EQ(read_file(log), reference.err);  // line and traceback, as they would have been shown
}

TEST(WhereTheTextGoes, LogFileIsAppendedToAndTheBlockStillShown) {
  TempDir dir;
  const std::string log = dir.file("diagnostics.log");
  write_file(log, "earlier\n");
  const ChildResult run =
      run_entry(dir, "y\n", {"RTE_DIAGNOSTIC_LOG_FILE=" + log, "RTE_DISABLE_STACK_TRACE=1"});
  EXPECT_EQ(run.err, syntax_line);
  EXPECT_EQ(read_file(log), "earlier\n" + syntax_line);
}

TEST(WhereTheTextGoes, LogFileThatCannotBeOpenedIsPassedOver) {
  TempDir dir;
  const ChildResult run = run_entry(
      dir, "y\n",
      {"RTE_DIAGNOSTIC_LOG_FILE=" + dir.file("no/such.log"), "RTE_DISABLE_STACK_TRACE=1"});
  EXPECT_EQ(run.err, syntax_line);
  EXPECT_EQ(run.exit_code, 59);
}

TEST(WhereTheTextGoes, PlatformLineIsNeitherLoggedNorHeldBack) {
  TempDir dir;
  const std::string log = dir.file("diagnostics.log");
  const ChildResult run =
      run_child({.input = "1\n1\n",
                 .stdout_path = "/dev/full",
                 .env = {"RTE_DIAGNOSTIC_LOG_FILE=" + log, "RTE_DISABLE_DIAGNOSTIC_DISPLAY=1",
                         "RTE_DISABLE_STACK_TRACE=1"},
                 .cwd = dir.path()});
  EXPECT_EQ(run.err, "runmsg: No space left on device\r\n");
  EXPECT_EQ(read_file(log), "runmsg: severe (38): error during write, unit -1, file CONOUT$\r\r\n");
  EXPECT_EQ(run.exit_code, 38);
}

TEST(WhereTheTextGoes, StandardErrorSentToAFileFromTheFirstDiagnostic) {
  TempDir dir;
  const std::string unit0 = dir.file("unit0.txt");
  write_file(unit0, "earlier content\n");
  const ChildResult run = run_child({.input = "1\n1\n",
                                     .stdout_path = "/dev/full",
                                     .env = {"RTEUNIT0=" + unit0, "RTE_DISABLE_STACK_TRACE=1"},
                                     .cwd = dir.path()});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_file(unit0),
            "earlier content\n"
            "runmsg: No space left on device\r\n"
            "runmsg: severe (38): error during write, unit -1, file CONOUT$\r\r\n");
  EXPECT_EQ(run.exit_code, 38);
}

TEST(WhereTheTextGoes, StandardErrorKeptWhenItsFileCannotBeOpened) {
  TempDir dir;
  const ChildResult run = run_entry(
      dir, "y\n", {"RTEUNIT0=" + dir.file("no/such/folder.txt"), "RTE_DISABLE_STACK_TRACE=1"});
  EXPECT_EQ(run.err, syntax_line);
  EXPECT_EQ(run.exit_code, 59);
}

TEST(WhereTheTextGoes, EachBlockLeavesInOneWrite) {
  // Runs that share a log file append whole blocks, which never interleave.
  TempDir dir;
  const std::string log = dir.file("diagnostics.log");
  ASSERT_EQ(setenv("RTE_DIAGNOSTIC_LOG_FILE", log.c_str(), 1), 0);
  std::string shown;
  {
    FakePlatform fake;
    const std::string long_name(3000, 'x');
    runtime::issue_diagnostic(runtime::code::console_event, long_name.c_str());
    EXPECT_EQ(fake.errors,
              "runmsg: error (200): program aborting due to " + long_name + " event\r\r\n");
    EXPECT_EQ(fake.error_writes, 1u);
    EXPECT_EQ(fake.file_writes, 1u);
    shown = fake.errors;
  }
  unsetenv("RTE_DIAGNOSTIC_LOG_FILE");
  EXPECT_EQ(read_file(log), shown);
}

}  // namespace
}  // namespace wavebox::testing
