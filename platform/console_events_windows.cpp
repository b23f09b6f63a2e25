// Console events on Win32: SetConsoleCtrlHandler brings them on a thread of
// the console's, and the C library's signal dispositions tell the
// program's own handler functions.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <csignal>

#include "platform/backend.h"
#include "platform/windows_walk.h"

namespace wavebox::platform {
namespace {

EventHandler event_handler = nullptr;
std::atomic<bool> events_registered{false};

}  // namespace

namespace windows {

// Called by the system on a thread of its own.
BOOL WINAPI console_control_routine(DWORD type) {
  // Log-off and shut-down are left to the system.
  if (type > CTRL_CLOSE_EVENT || event_handler == nullptr) return FALSE;
  return event_handler(static_cast<ConsoleEvent>(type)) ? TRUE : FALSE;
}

}  // namespace windows

namespace backend {

Outcome start_console_event_thread(EventHandler on_event) {
  event_handler = on_event;
  if (!SetConsoleCtrlHandler(windows::console_control_routine, TRUE)) {
    event_handler = nullptr;
    return {-1, ErrorKind::other, static_cast<int>(GetLastError())};
  }
  events_registered.store(true);
  return {0, ErrorKind::none, 0};
}

bool console_event_watched(ConsoleEvent) {
  return events_registered.load();
}

// The console runs the handler on a thread it starts for each event; the
// normal end and that thread exclude each other by the run-time's claim
// alone, and nothing is held.
void hold_console_events() {}
void take_held_console_events() {}
bool in_console_signal_handler() {
  return false;
}

bool has_handler_function(ConsoleEvent event) {
  const int signal = event == ConsoleEvent::control_c       ? SIGINT
                     : event == ConsoleEvent::control_break ? SIGBREAK
                                                            : 0;
  if (signal == 0) return false;
  // The C library answers a disposition only by replacing it: it is put
  // back at once.
  const auto previous = std::signal(signal, SIG_DFL);
  if (previous == SIG_ERR) return false;
  std::signal(signal, previous);
  return previous != SIG_DFL && previous != SIG_IGN;
}

}  // namespace backend
}  // namespace wavebox::platform
