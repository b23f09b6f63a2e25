// The console-event handler, run on its own thread while the main thread
// goes on (or from a signal handler): the line, the finish routine, the
// exit; and the normal end, which takes an event that came before it.
#include "runtime/console_events.h"

#include <optional>

#include "platform/platform.h"
#include "platform/signals.h"
#include "runtime/diagnostics.h"
#include "runtime/termination.h"

namespace wavebox::runtime {
namespace {

// The handled events, one row each.
struct HandledEvent {
  platform::ConsoleEvent event;
  // Whether a handler function of the program's own for the event runs
  // instead of the event's end.
  bool program_handler_first;
  const char* name;  // as the message shows it
  int status;
};

// Control-C ends with 130, not 0: an interrupted run must not report
// success to the script that started it.
constexpr HandledEvent events[] = {
    {platform::ConsoleEvent::control_c, true, "control-C", 130},
    {platform::ConsoleEvent::control_break, true, "control-BREAK", 1},
    // A closed window ends the run whatever handler the program has.
    {platform::ConsoleEvent::window_close, false, "window-CLOSE", 2},
};

consteval bool events_are_distinct() {
  for (const HandledEvent& row : events) {
    for (const HandledEvent& other : events) {
      if (&row != &other && row.event == other.event) return false;
    }
  }
  return true;
}
static_assert(events_are_distinct(), "two rows for one console event");

// The row of the event, or nullptr.
const HandledEvent* find_event(platform::ConsoleEvent event) {
  for (const HandledEvent& row : events) {
    if (row.event == event) return &row;
  }
  return nullptr;
}

}  // namespace

bool handle_console_event(platform::ConsoleEvent event) {
  const HandledEvent* handled = find_event(event);
  if (handled == nullptr) return false;
  if (handled->program_handler_first && platform::has_handler_function(event)) return false;
  // The run is already ending another way, with its own status: the event
  // changes nothing and shows nothing.
  const std::optional<RunEndClaim> claim = try_claim_run_end();
  if (!claim) return true;
  issue_diagnostic(code::console_event, handled->name);
  end_run(*claim, handled->status);
}

bool start_console_events() {
  return platform::start_console_event_thread(handle_console_event).ok();
}

int end_run_normally() {
  // An event already taken ends the run now; any other waits for the look
  // below. The end is claimed only after this, so that no event in hand can
  // find it taken.
  platform::hold_console_events();
  const int status = finish_run_time();
  platform::take_held_console_events();
  return status;
}

void give_way_to_hang_up(platform::Handle handle) {
  if (!platform::console_event_watched(platform::ConsoleEvent::window_close) ||
      !platform::terminal_hung_up(handle)) {
    return;
  }
  // The hang-up follows the terminal's end closely but may come after the
  // read has failed; the window-CLOSE it brings is the run's end.
  constexpr int patience_ms = 2000, step_ms = 10;
  for (int waited = 0; waited < patience_ms; waited += step_ms) {
    if (run_end_claimed_elsewhere()) wait_for_run_end();
    platform::sleep_milliseconds(step_ms);
  }
}

}  // namespace wavebox::runtime
