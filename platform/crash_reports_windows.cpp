// Crash reports on Win32: no error dialogs and no report of the system's
// when the process crashes.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/backend.h"

namespace wavebox::platform::backend {

void suppress_crash_reports() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

}  // namespace wavebox::platform::backend
