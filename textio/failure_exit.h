// The failure exit of a statement: the severe diagnostic it fails with, the
// system's code behind it, and what becomes of the unit before the run ends.
#pragma once

#include <cstdint>

#include "runtime/diagnostic_codes.h"
#include "textio/unit_table.h"

namespace wavebox::textio {

// What the failure exit does with the failing unit before the diagnostic.
enum class FailureAction {
  none,     // leaves the unit as it is
  release,  // gives the unit back; the connection stays
  discard,  // closes its handle, forgets the connection and gives the unit back
  close,    // closes the connection as at the end of the run
};

// The diagnostic a statement fails with: a severe I/O diagnostic, which
// names the unit and its file, or the severe "insufficient virtual memory";
// and the system's code of the failure behind it, whose line comes first
// (0 for none). Made only from severe codes, so every failure ends the run.
struct StatementFailure {
  // Implicit, so that a statement fails with the catalogue's own codes.
  constexpr StatementFailure(runtime::SevereIoDiagnostic diagnostic, int system_code = 0)
      : code(diagnostic.code), names_unit(true), os_error(system_code) {}
  constexpr StatementFailure(runtime::SevereBareDiagnostic diagnostic)
      : code(diagnostic.code), names_unit(false) {}
  std::uint32_t code;
  bool names_unit;
  int os_error = 0;
};

// The common failure exit of a statement: claims the end of the run, ends a
// record left half written on standard error's stream, shows the system's
// line for the failure's code, acts on the unit as `action` asks, and ends
// the run with the diagnostic, the unit number and the file name. By
// default the unit is given back and the connection stays.
[[noreturn]] void fail_statement(UnitConnection& unit, StatementFailure failure,
                                 FailureAction action = FailureAction::release);

}  // namespace wavebox::textio
