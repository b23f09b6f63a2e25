// The floating-point environment on Linux: the SSE control register on
// x86-64, the FPCR on ARM, set to wavebox's defaults and read back.
#include <fenv.h>
#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include <cstdint>

#include "platform/backend.h"

namespace wavebox::platform::backend {

#if defined(__x86_64__)
void set_floating_point_defaults() {
  feclearexcept(FE_ALL_EXCEPT);
  fedisableexcept(FE_ALL_EXCEPT);
  fesetround(FE_TONEAREST);
  // No flush-to-zero (bit 15), no denormals-are-zero (bit 6).
  _mm_setcsr(_mm_getcsr() & ~(0x8000u | 0x0040u));
}

FloatingPointState floating_point_state() {
  const unsigned csr = _mm_getcsr();
  FloatingPointState state;
  state.all_exceptions_masked = (csr & 0x1F80u) == 0x1F80u && fegetexcept() == 0;
  state.round_to_nearest = (csr & 0x6000u) == 0 && fegetround() == FE_TONEAREST;
  state.flush_to_zero = (csr & 0x8000u) != 0;
  state.denormals_are_zero = (csr & 0x0040u) != 0;
  return state;
}
#elif defined(__aarch64__)
// FPCR: rounding mode in bits 23-22 (0: to nearest), flush-to-zero bit 24,
// default-NaN bit 25 (off: a NaN operand's payload is handed on), the trap
// enables in bits 8-12 and 15.
constexpr std::uint64_t fpcr_rounding = 0x3u << 22;
constexpr std::uint64_t fpcr_flush_to_zero = 1u << 24;
constexpr std::uint64_t fpcr_default_nan = 1u << 25;
constexpr std::uint64_t fpcr_traps = 0x9F00u;

std::uint64_t read_fpcr() {
  std::uint64_t fpcr = 0;
  __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
  return fpcr;
}

void set_floating_point_defaults() {
  feclearexcept(FE_ALL_EXCEPT);
  const std::uint64_t fpcr =
      read_fpcr() & ~(fpcr_rounding | fpcr_flush_to_zero | fpcr_default_nan | fpcr_traps);
  __asm__ volatile("msr fpcr, %0" ::"r"(fpcr));
}

FloatingPointState floating_point_state() {
  const std::uint64_t fpcr = read_fpcr();
  FloatingPointState state;
  state.all_exceptions_masked = (fpcr & fpcr_traps) == 0;
  state.round_to_nearest = (fpcr & fpcr_rounding) == 0 && fegetround() == FE_TONEAREST;
  state.flush_to_zero = (fpcr & fpcr_flush_to_zero) != 0;
  // Flush-to-zero on ARM flushes inputs and outputs alike.
  state.denormals_are_zero = state.flush_to_zero;
  state.default_nan = (fpcr & fpcr_default_nan) != 0;
  return state;
}
#endif

}  // namespace wavebox::platform::backend
