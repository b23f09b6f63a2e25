// The failure exit of a statement: the lines before the diagnostic, what
// becomes of the unit, and a console record left half written.
#include "textio/failure_exit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>
#include <type_traits>

#include "runtime/diagnostics.h"
#include "tests/support/fake_platform.h"
#include "textio/record_writer.h"
#include "textio/unit_table.h"

namespace wavebox::testing {
namespace {

using textio::FailureAction;

// A statement fails only with a severe code: every failure ends the run.
static_assert(std::is_convertible_v<runtime::SevereBareDiagnostic, textio::StatementFailure>);
static_assert(std::is_convertible_v<runtime::SevereIoDiagnostic, textio::StatementFailure>);
static_assert(!std::is_convertible_v<runtime::BareDiagnostic, textio::StatementFailure>,
              "a code that returns");
static_assert(!std::is_constructible_v<textio::StatementFailure, std::uint32_t>,
              "a number of no known severity");

TEST(FailureExit, UnitWithoutANameShowsTheMarker) {
  FakePlatform fake;
  const int status = exit_status_of([] {
    textio::fail_statement(textio::lookup_unit(5), runtime::code::read_error, FailureAction::none);
  });
  EXPECT_EQ(status, 39);
  EXPECT_EQ(fake.errors, "runmsg: severe (39): error during read, unit 5, file \"Unknown\"\r\r\n");
}

TEST(FailureExit, SystemLineComesFirst) {
  FakePlatform fake;
  const int status = exit_status_of([] {
    textio::UnitConnection& unit = textio::lookup_unit(3);
    unit.set_name("f.txt");
    textio::fail_statement(unit, {runtime::code::write_error, disk_full().code});
  });
  EXPECT_EQ(status, 38);
  EXPECT_EQ(fake.errors,
            disk_full().line + "runmsg: severe (38): error during write, unit 3, file f.txt\r\r\n");
}

// A console output statement stands half done when a statement on another
// unit fails: where standard error shares its file, one LF ends the record
// before the diagnostic. The statement is never finished, so it lives in
// storage that is never destroyed.
alignas(textio::RecordWriter) unsigned char held_statement[sizeof(textio::RecordWriter)];

TEST(FailureExit, HalfWrittenConsoleRecordOnTheErrorStreamIsEndedFirst) {
  struct Row {
    const char* what;
    bool shared;
    bool line_end_fails;
    std::string output;  // what reaches standard output
    std::string before;  // the lines before the diagnostic
  };
  const Row rows[] = {
      {"standard output shares standard error's file", true, false, "\n", ""},
      {"standard output is a file of its own", false, false, "", ""},
      {"the line end cannot be written", true, true, "", device_failure().line},
  };
  for (const Row& row : rows) {
    FakePlatform fake;
    fake.output_shares_error_stream = row.shared;
    const int status = exit_status_of([&fake, &row] {
      auto* statement = new (held_statement)
          textio::RecordWriter(textio::begin_list_output(textio::console_output_unit));
      statement->put_text("half", 4);
      if (row.line_end_fails) fake.write_error = device_failure().code;
      textio::fail_statement(textio::lookup_unit(2), runtime::code::read_error);
    });
    EXPECT_EQ(status, 39) << row.what;
    EXPECT_EQ(fake.output, row.output) << row.what;
    EXPECT_EQ(fake.errors,
              row.before + "runmsg: severe (39): error during read, unit 2, file \"Unknown\"\r\r\n")
        << row.what;
  }
}

}  // namespace
}  // namespace wavebox::testing
