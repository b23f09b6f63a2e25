// Processor exceptions, console events, crash reports and the floating-point
// environment: fault handlers that hand each exception over as a
// platform-neutral record, the thread that receives console events by
// number, and the SSE rounding and exception settings.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace wavebox::platform {

// Processor exception codes. Bits 31-30 are the class, as in a diagnostic
// code; the run-time's exception table keys its rows by the low 16 bits.
namespace exception_code {
inline constexpr std::uint32_t datatype_misalignment = 0x80000002;
inline constexpr std::uint32_t breakpoint = 0x80000003;
inline constexpr std::uint32_t single_step = 0x80000004;
inline constexpr std::uint32_t access_violation = 0xC0000005;
inline constexpr std::uint32_t in_page_error = 0xC0000006;
inline constexpr std::uint32_t illegal_instruction = 0xC000001D;
inline constexpr std::uint32_t noncontinuable_exception = 0xC0000025;
inline constexpr std::uint32_t invalid_disposition = 0xC0000026;
inline constexpr std::uint32_t array_bounds_exceeded = 0xC000008C;
inline constexpr std::uint32_t float_denormal_operand = 0xC000008D;
inline constexpr std::uint32_t float_divide_by_zero = 0xC000008E;
inline constexpr std::uint32_t float_inexact_result = 0xC000008F;
inline constexpr std::uint32_t float_invalid_operation = 0xC0000090;
inline constexpr std::uint32_t float_overflow = 0xC0000091;
inline constexpr std::uint32_t float_stack_check = 0xC0000092;
inline constexpr std::uint32_t float_underflow = 0xC0000093;
inline constexpr std::uint32_t integer_divide_by_zero = 0xC0000094;
inline constexpr std::uint32_t integer_overflow = 0xC0000095;
inline constexpr std::uint32_t privileged_instruction = 0xC0000096;
inline constexpr std::uint32_t stack_overflow = 0xC00000FD;
}  // namespace exception_code

// A processor exception as the fault handler hands it over.
struct FaultRecord {
  std::uint32_t code = 0;          // the exception code (above)
  std::uintptr_t address = 0;      // the data address that faulted, 0 when none
  std::uintptr_t instruction = 0;  // the faulting instruction
  int native_code = 0;             // what the system reported: a signal, an exception code
  int native_detail = 0;           // and its detail (a signal's si_code), else 0
  bool stack_overflow = false;     // the stack ran out; the handler runs on one of its own
};

// What the fault handler wants done after it returns.
enum class FaultAnswer {
  handled,          // never returns in practice: the process ends
  continue_search,  // the platform's default handling follows, which ends the process
};

using FaultHandler = FaultAnswer (*)(const FaultRecord& fault);

// Installs `handler` for every processor exception, run with a stack of its
// own so that a stack overflow is reported too. Nothing on its path
// allocates. Nothing here fails at start-up in practice; should a step fail
// all the same, the faults it concerns go unreported.
void install_fault_handlers(FaultHandler handler);

// Runs `routine(argument)` so that a processor fault inside it ends the
// routine there instead of reaching the fault handler. Returns false when
// one did.
bool run_guarded(void (*routine)(void*), void* argument);

// The console events wavebox handles. The values are Windows' own event
// numbers, which its console hands over as they are.
enum class ConsoleEvent { control_c = 0, control_break = 1, window_close = 2 };

// Called with each console event on a thread of the platform's, in ordinary
// thread context. Returns whether it handled the event; one it did not is
// passed on as if wavebox were not there (to the program's own handler
// function, or to the platform's default).
using EventHandler = bool (*)(ConsoleEvent event);
// Starts receiving console events; must run before any other thread starts.
// An event that was ignored when wavebox started is left ignored. Where no
// thread can be started, or its wait for the events fails, they are taken
// by signal handlers instead, which call `on_event` on the thread they
// interrupt (see in_console_signal_handler). Fails when the events could
// not be had; they then keep the platform's default handling, and none
// counts as watched.
Outcome start_console_event_thread(EventHandler on_event);
// From here on console events are held, not handled: each stays pending.
// Returns once none can be in hand any more; one already taken has been
// handled first (and has most likely ended the process). Called once, by
// the normal end, on the main thread.
void hold_console_events();
// Hands each event held since hold_console_events to the handler, on the
// calling thread.
void take_held_console_events();
// Whether the calling thread runs the handler from a signal handler, where
// nothing may be allocated or freed.
bool in_console_signal_handler();
// Whether the event is received (started, and the event not ignored by the
// caller).
bool console_event_watched(ConsoleEvent event);

// Whether the program has installed a handler function of its own for the
// event (not the default, not ignore).
bool has_handler_function(ConsoleEvent event);

// Keeps the system from leaving a report of its own behind when the
// process crashes.
void suppress_crash_reports();

// Clears the floating-point exception flags, masks every exception, sets
// rounding to nearest and keeps subnormals (no flush-to-zero,
// no denormals-are-zero).
void set_floating_point_defaults();

struct FloatingPointState {
  bool all_exceptions_masked = false;
  bool round_to_nearest = false;
  bool flush_to_zero = false;
  bool denormals_are_zero = false;
  bool default_nan = false;  // ARM: every NaN result the one default NaN
};
FloatingPointState floating_point_state();

}  // namespace wavebox::platform
