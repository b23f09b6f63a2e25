// The console events as the tests send them: the signal, the event's name
// in its line, the exit status, and the line itself.
#pragma once

#include <signal.h>

#include <string>

namespace wavebox::testing {

struct EventRow {
  int signal;
  const char* name;
  int status;
};

inline const EventRow event_rows[] = {
    {SIGINT, "control-C", 130},
    {SIGQUIT, "control-BREAK", 1},
    {SIGHUP, "window-CLOSE", 2},
};

// The line an event's end shows on standard error.
inline std::string event_line(const char* name) {
  return std::string("runmsg: error (200): program aborting due to ") + name + " event\r\r\n";
}

}  // namespace wavebox::testing
