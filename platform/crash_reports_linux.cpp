// Crash reports on Linux: the core file, which a run may be told not to
// leave.
#include <sys/resource.h>

#include "platform/backend.h"

namespace wavebox::platform::backend {

// The report a crash leaves here is the core file.
void suppress_crash_reports() {
  // Lowering a limit is always allowed.
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

}  // namespace wavebox::platform::backend
