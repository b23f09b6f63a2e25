// Numbered run-time diagnostics: the codes typed by their texts' arguments,
// the issuer and the platform's error line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"
#include "runtime/diagnostic_codes.h"
#include "runtime/termination.h"

namespace wavebox::runtime {

// Formats, shows and acts on one diagnostic: the arguments fill the
// catalogue text's placeholders in order. Returns for success, info and
// error; a severe diagnostic ends the process.
void issue_diagnostic(BareDiagnostic diagnostic);
void issue_diagnostic(Diagnostic<Shape::event_name> diagnostic, const char* event);
[[noreturn]] void issue_diagnostic(SevereBareDiagnostic diagnostic);
[[noreturn]] void issue_diagnostic(SevereIoDiagnostic diagnostic, int unit, const char* file);
[[noreturn]] void issue_diagnostic(SevereDiagnostic<Shape::file_and_line> diagnostic,
                                   const char* file, int line);
[[noreturn]] void issue_diagnostic(SevereDiagnostic<Shape::exception_code> diagnostic,
                                   std::uint16_t low_bits);
// The same on a run's end the caller has claimed already.
[[noreturn]] void issue_diagnostic(RunEndClaim claim, SevereIoDiagnostic diagnostic, int unit,
                                   const char* file);
[[noreturn]] void issue_diagnostic(RunEndClaim claim, SevereBareDiagnostic diagnostic);

// Writes "runmsg: " and the platform's text for an operating-system code
// to standard error.
void write_system_error_line(int os_error);

}  // namespace wavebox::runtime
