// Numbered run-time diagnostics: the catalogue, the issuer, the common
// failure exit of I/O statements and the platform's error line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace wavebox::runtime {

// A diagnostic code: bits 31-30 the severity class, bits 15-0 the number.
// The code of a severe diagnostic is also the exit value of the process.
// The processor exceptions' diagnostics (157 to 172) are numbered in the
// exception table (exceptions.cpp), beside the exceptions they report.
namespace code {
inline constexpr std::uint32_t internal_check = 0xC0000008;
inline constexpr std::uint32_t permission_denied = 0xC0000009;
inline constexpr std::uint32_t cannot_overwrite = 0xC000000A;
inline constexpr std::uint32_t record_too_long = 0xC0000016;
inline constexpr std::uint32_t end_of_file = 0xC0000018;
inline constexpr std::uint32_t close_error = 0xC000001C;
inline constexpr std::uint32_t file_not_found = 0xC000001D;
inline constexpr std::uint32_t open_failure = 0xC000001E;
inline constexpr std::uint32_t write_error = 0xC0000026;
inline constexpr std::uint32_t read_error = 0xC0000027;
inline constexpr std::uint32_t no_memory = 0xC0000029;
inline constexpr std::uint32_t no_such_device = 0xC000002A;
inline constexpr std::uint32_t file_name_error = 0xC000002B;
inline constexpr std::uint32_t open_keyword_error = 0xC000002D;
inline constexpr std::uint32_t list_syntax_error = 0xC000003B;
inline constexpr std::uint32_t input_conversion_error = 0xC0000040;
inline constexpr std::uint32_t console_event = 0x800000C8;
inline constexpr std::uint32_t division_flaw = 0xC00000C9;
}  // namespace code

// The severity class of a code (0 success, 1 info, 2 error, 3 severe).
constexpr unsigned severity_class(std::uint32_t code) {
  return code >> 30;
}
constexpr bool is_severe(std::uint32_t code) {
  return severity_class(code) == 3;
}
// The number printed in the line: the low 16 bits read as signed.
constexpr int message_number(std::uint32_t code) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(code & 0xFFFFu));
}
// The code of the severe diagnostic with this number.
constexpr std::uint32_t severe_code(int number) {
  return 0xC0000000u | static_cast<std::uint32_t>(number);
}

// The stored text of a code, or "Message not found\n".
const char* catalogue_text(std::uint32_t code);
// The word that starts the line: "runmsg", "runmsg: info", ... "runmsg: severe".
const char* severity_word(std::uint32_t code);

// Stands wherever there is no name to show.
inline constexpr std::string_view missing_name = "\"Unknown\"";

// Formats, shows and acts on one diagnostic. The arguments fill the
// catalogue text by printf rules (an I/O text takes an int unit number and a
// NUL-terminated file name). Returns for success, info and error; a severe
// diagnostic ends the process.
void issue_diagnostic(std::uint32_t code, int count, ...);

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
