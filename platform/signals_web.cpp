// Faults, console events and the floating-point environment under
// WebAssembly. A fault is a trap that ends the program in the host before
// any handler could run; a console event comes from the host while the run
// waits for input, through an entry the host calls; the arithmetic is
// fixed by WebAssembly itself.
#include <cstdlib>

#include "platform/backend.h"

namespace wavebox::platform::backend {
namespace {

EventHandler event_handler = nullptr;

// The status of a run that an event ends without the handler: what a Linux
// shell reports for the matching signal.
int unhandled_status(ConsoleEvent event) {
  switch (event) {
    case ConsoleEvent::control_c:
      return 128 + 2;
    case ConsoleEvent::control_break:
      return 128 + 3;
    case ConsoleEvent::window_close:
      return 128 + 1;
  }
  return 128 + 2;
}

}  // namespace

// A trap leaves WebAssembly at once; the host shows it.
void install_fault_handlers(FaultHandler) {}

bool run_guarded(void (*routine)(void*), void* argument) {
  routine(argument);
  return true;
}

Outcome start_console_event_thread(EventHandler on_event) {
  event_handler = on_event;
  return {};
}

bool console_event_watched(ConsoleEvent) {
  return event_handler != nullptr;
}

// An event comes only while the run waits for input, on the run's own
// thread: none can be in hand at the normal end, and none is held.
void hold_console_events() {}
void take_held_console_events() {}
bool in_console_signal_handler() {
  return false;
}

// No program's own handler functions exist on the web.
bool has_handler_function(ConsoleEvent) {
  return false;
}

void suppress_crash_reports() {}

// WebAssembly rounds to nearest, keeps subnormals and raises no exceptions;
// nothing can change that.
void set_floating_point_defaults() {}

FloatingPointState floating_point_state() {
  FloatingPointState state;
  state.all_exceptions_masked = true;
  state.round_to_nearest = true;
  return state;
}

}  // namespace wavebox::platform::backend

// The host's way in for a console event: 0 control-C, 1 control-BREAK, 2
// window-CLOSE. It is called while the run waits for input, on top of that
// wait, as a signal handler would run; the handler ends the run, so this
// returns only for an event nobody watches, which then ends it as the
// matching signal would.
extern "C" __attribute__((export_name("wavebox_console_event"))) void wavebox_console_event(
    int number) {
  using namespace wavebox::platform;
  using namespace wavebox::platform::backend;
  if (number < 0 || number > 2) return;
  const auto event = static_cast<ConsoleEvent>(number);
  if (event_handler != nullptr && event_handler(event)) return;
  std::_Exit(unhandled_status(event));
}
