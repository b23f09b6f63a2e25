// The processor's counter and features on x86, 32 and 64 bits.
#include <x86intrin.h>

#include "platform/processor.h"

namespace wavebox::platform {

// The time-stamp counter: a few cycles to read, on every x86 processor and
// system.
unsigned long long processor_ticks() {
  return __rdtsc();
}

// The compiler's probe asks the processor and, for the wide registers,
// whether the operating system saves them.
bool processor_has_fma() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("fma") != 0;
}

bool processor_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}

bool processor_has_avx512f() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") != 0;
}

}  // namespace wavebox::platform
