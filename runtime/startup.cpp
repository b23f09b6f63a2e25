// The run-time's start-up: the process made safe for the text layer's I/O.
#include "runtime/startup.h"

#include <atomic>

#include "platform/platform.h"

namespace wavebox::runtime {

void start_run_time(int /*argc*/, char** /*argv*/) {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  platform::guard_standard_descriptors();
  platform::ignore_broken_pipe_signal();
}

}  // namespace wavebox::runtime
