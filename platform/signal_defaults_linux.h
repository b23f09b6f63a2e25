// What the Linux backend's signal handling shares: the way back to a
// signal's default action. Seen by the Linux backend alone.
#pragma once

#include <signal.h>

namespace wavebox::platform::backend {

// Back to the signal's default action, which the next delivery takes.
// sigaction refuses only a signal that cannot be caught, which a signal
// being handled is not.
inline void restore_default(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
}

}  // namespace wavebox::platform::backend
