// Console events: control-C, control-BREAK and the closed window, which end
// the run with one error-class line and the event's exit status.
#pragma once

#include "platform/platform.h"
#include "platform/signals.h"

namespace wavebox::runtime {

// Handles one console event. Returns false for an event it leaves alone (one
// for which the program has a handler function of its own); otherwise it
// ends the process, or returns true when the run is already ending another
// way.
bool handle_console_event(platform::ConsoleEvent event);

// Starts the thread that receives the events (or, where it cannot run,
// the signal handlers that stand in for it). Returns false when the events
// could not be had at all.
bool start_console_events();

// The run's normal end, on the main thread: ends the run as the first
// console event that came before its last look (its line and status), or
// returns the normal end's status. That look comes after the units are
// closed, right before the process exits; a later event changes nothing.
int end_run_normally();

// Called by a terminal read that failed or found the end of its input: when
// the terminal went away and its hang-up is watched, waits (a bounded time)
// for the window-CLOSE event to end the run, so that the run ends with that
// event alone. Returns when no such event comes.
void give_way_to_hang_up(platform::Handle handle);

}  // namespace wavebox::runtime
