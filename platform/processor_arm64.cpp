// The processor's counter and features on 64-bit ARM.
#include "platform/processor.h"

namespace wavebox::platform {

// The virtual counter, readable at every exception level Linux lets a
// program run at.
unsigned long long processor_ticks() {
  unsigned long long count = 0;
  asm volatile("isb\n\tmrs %0, cntvct_el0" : "=r"(count));
  return count;
}

// Every 64-bit ARM processor has the fused multiply-add.
bool processor_has_fma() {
  return true;
}

bool processor_has_avx2() {
  return false;
}

bool processor_has_avx512f() {
  return false;
}

}  // namespace wavebox::platform
