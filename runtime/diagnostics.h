// Numbered run-time diagnostics: the codes typed by their texts' arguments,
// the issuer, the platform's error line and the run's single end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"
#include "runtime/diagnostic_codes.h"

namespace wavebox::runtime {

// The stored text of a code, or "Message not found\n".
const char* catalogue_text(std::uint32_t code);
// The word that starts the line: "runmsg", "runmsg: info", ... "runmsg: severe".
const char* severity_word(std::uint32_t code);

// Formats, shows and acts on one diagnostic: the arguments fill the
// catalogue text's placeholders in order. Returns for success, info and
// error; a severe diagnostic ends the process.
void issue_diagnostic(BareDiagnostic diagnostic);
void issue_diagnostic(IoDiagnostic diagnostic, int unit, const char* file);
void issue_diagnostic(Diagnostic<Shape::file_and_line> diagnostic, const char* file, int line);
void issue_diagnostic(Diagnostic<Shape::event_name> diagnostic, const char* event);
void issue_diagnostic(Diagnostic<Shape::exception_code> diagnostic, std::uint16_t low_bits);

// Writes "runmsg: " and the platform's text for an operating-system code
// to standard error.
void write_system_error_line(int os_error);

// How the run-time closes every unit at the end of the run: the text layer
// registers its closer at start-up, so that the run-time need not know the
// units. It closes every connected unit that is not busy, in ascending unit
// number.
using UnitCloser = void (*)();
void register_unit_closer(UnitCloser close_all_units);

// The run ends once. Its normal end, a severe diagnostic and a console
// event each claim the end before they show anything. The first claim ends
// the run; a thread that comes later waits for the process exit, so that a
// run never shows one end and exits with another's status. A thread that
// holds the claim may claim again.
bool claim_run_end();
// Whether a thread other than the caller holds the claim.
bool run_end_claimed_elsewhere();
// Waits for the thread that claimed the end to end the process.
[[noreturn]] void wait_for_run_end();

// The finish routine: claims the end of the run (or waits, when another
// thread ends it), closes the units once per run and returns 0.
int finish_run_time();
// Whether the finish routine has begun.
bool exiting();

// Reserves the buffer that diagnostics are built in, at start-up. Returns
// false when it cannot be had; diagnostics then try again when they come.
bool reserve_diagnostic_buffer();

// Puts the run-time's once-per-run state back, for tests that run many
// statements in one process.
void reset_run_time_state();

}  // namespace wavebox::runtime
