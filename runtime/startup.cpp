// The run-time's start-up: the process made safe for the text layer's I/O.
#include "runtime/startup.h"

#include <atomic>

#include "platform/platform.h"
#include "runtime/diagnostics.h"
#include "runtime/exception_context.h"

namespace wavebox::runtime {

void start_run_time(int /*argc*/, char** /*argv*/) {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  create_exception_context();
  reserve_diagnostic_buffer();
  platform::guard_standard_descriptors();
  platform::ignore_broken_pipe_signal();
}

}  // namespace wavebox::runtime
