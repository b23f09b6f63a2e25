// The floating-point control words on Win32: the x87 and SSE control words
// set to wavebox's defaults at start-up and read back.
#include <xmmintrin.h>

#include <cstdint>

#include "platform/backend.h"

namespace wavebox::platform::backend {

void set_floating_point_defaults() {
  // x87: every exception masked, 53-bit precision, round to nearest, no
  // pending exception left behind.
  const std::uint16_t x87_word = 0x027F;
  __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(x87_word));
  // SSE: flags cleared, every exception masked, round to nearest, no
  // flush-to-zero (bit 15), no denormals-are-zero (bit 6).
  unsigned csr = _mm_getcsr();
  csr &= ~(0x003Fu | 0x0040u | 0x6000u | 0x8000u);
  csr |= 0x1F80u;
  _mm_setcsr(csr);
}

FloatingPointState floating_point_state() {
  std::uint16_t x87_word = 0;
  __asm__ volatile("fnstcw %0" : "=m"(x87_word));
  const unsigned csr = _mm_getcsr();
  FloatingPointState state;
  state.all_exceptions_masked = (csr & 0x1F80u) == 0x1F80u && (x87_word & 0x3Fu) == 0x3Fu;
  state.round_to_nearest = (csr & 0x6000u) == 0 && (x87_word & 0x0C00u) == 0;
  state.flush_to_zero = (csr & 0x8000u) != 0;
  state.denormals_are_zero = (csr & 0x0040u) != 0;
  return state;
}

}  // namespace wavebox::platform::backend
