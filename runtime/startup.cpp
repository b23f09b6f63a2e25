// The run-time's start-up: the exception context, the console-event thread,
// the crash reports, the floating-point defaults, the standard streams and
// the fault handlers.
#include "runtime/startup.h"

#include <atomic>

#include "platform/platform.h"
#include "platform/signals.h"
#include "runtime/console_events.h"
#include "runtime/diagnostics.h"
#include "runtime/environment.h"
#include "runtime/exception_context.h"
#include "runtime/exceptions.h"
#include "runtime/termination.h"

namespace wavebox::runtime {

void ignore_write_signals() {
  platform::ignore_write_signals();
}

void start_run_time(UnitCloser close_all_units) {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  // The closer first: an event that comes as soon as its thread runs still
  // closes the units.
  reset_run_time_state(close_all_units);
  // Before anything can be written, by this thread or the event thread.
  ignore_write_signals();
  // Without the context the run goes on, untraced.
  static_cast<void>(create_exception_context());
  // Where no thread can be had, signal handlers take the events. Should
  // even that fail, control-C, control-BREAK and the closed window keep
  // their default action: they still end the run, only without their line
  // and status. No reason to refuse the run.
  static_cast<void>(start_console_events());
  // RTE_NOERROR_DIALOGS asks that a crash leave no report of the system's
  // own behind.
  if (env_flag("RTE_NOERROR_DIALOGS")) platform::suppress_crash_reports();
  platform::set_floating_point_defaults();

  // What the reporting paths need is had now, so that reporting a processor
  // exception allocates nothing.
  reserve_diagnostic_block();
  void* warm_up[4];
  platform::capture_stack(warm_up, 4, nullptr);
  // Fails only when the system has nothing to spare to hold a closed
  // standard stream; the files the run opens later then most likely fail
  // too, each with its own diagnostic. The run goes on.
  static_cast<void>(platform::guard_standard_handles());
  install_fault_reporting();
}

}  // namespace wavebox::runtime
