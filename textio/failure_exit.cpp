// The failure exit of a statement: what the text layer does before the
// run-time shows the diagnostic that ends the run.
#include <cstring>
#include <optional>
#include <string_view>

#include "runtime/diagnostics.h"
#include "runtime/termination.h"
#include "textio/unit_table.h"

namespace wavebox::textio {
namespace {

// The unit numbers that list output may send to a standard stream (6 and -1
// to output, 0 and -2 to error; wavebox connects only -1): only their record
// can stand half written on standard error's stream. Searched in this order.
constexpr int units_on_standard_streams[] = {6, -2, 0, -1};

// Whether the unit writes to the same file as `stream`.
bool writes_to(const UnitConnection& unit, platform::Handle stream) {
  if (unit.handle == stream) return true;
  platform::FileIdentity mine, theirs;
  return platform::describe(unit.handle, &mine, nullptr).ok() &&
         platform::describe(stream, &theirs, nullptr).ok() && mine == theirs;
}

// A record left half written on the same stream as standard error would run
// into the diagnostic: it gets one LF first, and counts as ended.
void end_partial_record_on_error_stream() {
  for (const int number : units_on_standard_streams) {
    UnitConnection* unit = find_unit(number);
    if (unit == nullptr || !unit->connected || !unit->record_in_progress ||
        !writes_to(*unit, platform::standard_error)) {
      continue;
    }
    const platform::Outcome written = platform::write_all(unit->handle, "\n", 1);
    unit->record_in_progress = false;
    unit->record = OutputRecord{};
    if (!written.ok()) runtime::write_system_error_line(written.native);
    return;
  }
}

}  // namespace

int report_io_failure(FailureAction action, StatementFailure failure, UnitConnection& unit) {
  // The one claim of this way out: the diagnostic below ends the run on it.
  std::optional<runtime::RunEndClaim> claim;
  if (runtime::is_severe(failure.code)) claim = runtime::claim_run_end();
  // The name is copied first: discarding the connection frees it. Into
  // static memory, not onto the stack, so that a run under a small stack
  // limit can still report; only the thread that claimed the end of the run
  // comes here with a severe code.
  static char name[4097];
  const std::string_view shown = unit.name_length == 0 ? runtime::missing_name : unit.file_name();
  const std::size_t name_length = shown.size() < sizeof name ? shown.size() : sizeof name - 1;
  std::memcpy(name, shown.data(), name_length);
  name[name_length] = '\0';

  end_partial_record_on_error_stream();
  if (unit.os_error != 0) {
    runtime::write_system_error_line(unit.os_error);
    unit.os_error = 0;
  }
  const int number = unit.number;
  fail_unit(unit, action);
  if (claim && failure.names_unit) {
    runtime::issue_diagnostic(*claim, runtime::IoDiagnostic{failure.code}, number, name);
  } else if (claim) {
    runtime::issue_diagnostic(*claim, runtime::BareDiagnostic{failure.code});
  } else if (failure.names_unit) {
    runtime::issue_diagnostic(runtime::IoDiagnostic{failure.code}, number, name);
  } else {
    runtime::issue_diagnostic(runtime::BareDiagnostic{failure.code});
  }
  return runtime::message_number(failure.code);
}

void fail_statement(UnitConnection& unit, StatementFailure failure, FailureAction action) {
  report_io_failure(action, failure, unit);
  // Every code a statement fails with is severe: the run has ended.
  __builtin_unreachable();
}

}  // namespace wavebox::textio
