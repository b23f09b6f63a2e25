// The processor's counter and features under WebAssembly.
#include <time.h>

#include "platform/processor.h"

namespace wavebox::platform {

// The monotonic clock in nanoseconds, as the host gives it: a browser
// coarsens it to as much as 100 microseconds.
unsigned long long processor_ticks() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<unsigned long long>(now.tv_sec) * 1000000000ull +
         static_cast<unsigned long long>(now.tv_nsec);
}

// WebAssembly SIMD has no fused multiply-add.
bool processor_has_fma() {
  return false;
}

bool processor_has_avx2() {
  return false;
}

bool processor_has_avx512f() {
  return false;
}

}  // namespace wavebox::platform
