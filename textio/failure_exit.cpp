// The failure exit of a statement: what the text layer does before the
// run-time shows the diagnostic that ends the run.
#include "textio/failure_exit.h"

#include <cstring>
#include <string_view>

#include "runtime/diagnostics.h"
#include "runtime/termination.h"
#include "textio/unit_closing.h"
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

// What becomes of the failing unit before the diagnostic.
void act_on_unit(UnitConnection& unit, FailureAction action) {
  switch (action) {
    case FailureAction::none:
      break;
    case FailureAction::release:
      release_unit(unit);
      break;
    case FailureAction::discard:
      discard_connection(unit);
      break;
    case FailureAction::close:
      close_unit(unit);
      release_unit(unit);
      break;
  }
}

}  // namespace

void fail_statement(UnitConnection& unit, StatementFailure failure, FailureAction action) {
  // The one claim of this way out: the diagnostic below ends the run on it.
  const runtime::RunEndClaim claim = runtime::claim_run_end();
  // The name is copied first: discarding the connection frees it. Into
  // static memory, not onto the stack, so that a run under a small stack
  // limit can still report; only the thread that claimed the end of the run
  // comes here.
  static char name[4097];
  const std::string_view shown = unit.name_length == 0 ? runtime::missing_name : unit.file_name();
  const std::size_t name_length = shown.size() < sizeof name ? shown.size() : sizeof name - 1;
  std::memcpy(name, shown.data(), name_length);
  name[name_length] = '\0';

  end_partial_record_on_error_stream();
  if (failure.os_error != 0) runtime::write_system_error_line(failure.os_error);
  const int number = unit.number;
  act_on_unit(unit, action);
  if (failure.names_unit) {
    runtime::issue_diagnostic(claim, runtime::SevereIoDiagnostic::made_severe(failure.code), number,
                              name);
  }
  runtime::issue_diagnostic(claim, runtime::SevereBareDiagnostic::made_severe(failure.code));
}

}  // namespace wavebox::textio
