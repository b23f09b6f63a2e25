// What the x86 vector forms of the time step share: the grid they are made
// for and the copy of their rows, and the band of the reciprocal form's
// dividends. Each form is a file of its own, compiled for its instruction
// set (time_step_sse2.cpp, time_step_avx2.cpp, time_step_avx512.cpp); the
// AVX2 and AVX-512 ones share their sweep, time_step_wide.h.
//
// Everything here has internal linkage, on purpose: a function or template
// that several of those files compiled with different instruction sets
// shared by name would leave one copy for the whole program, perhaps one made
// for AVX-512, which a processor without it cannot run. A test checks that
// those files define nothing else outside themselves.
//
// Bits: every lane does what the plain sweep does for one real or imaginary
// part, with the same IEEE double operations in the same order, the same
// operand first (x86 hands on the first operand's NaN) and one rounding to
// single at the store. Lanes are moved between registers, never negated or
// combined in any other way. The one exception is the quotient by s in the
// AVX2 and AVX-512 sweeps: where the divisor allows it, it is formed from the
// reciprocal with fused multiply-adds written out as intrinsics, and is then
// the correctly rounded quotient itself (see "Division without the divider" in time_step_paths.h).
// The compiler never fuses anything on its own (-ffp-contract=off).
//
// Speed: the sweep is bound by the floating-point pipes (additions,
// subtractions, multiplications, the fused steps of the quotient and the
// conversions between single and double), by the divider where it is still
// used, by the latency of each cell's chain of operations and by
// store-to-load forwarding. So the loops have fixed bounds and unroll into
// straight code; every cell is widened to double once per step and kept in
// registers for the three rows that read it; neighbours along a row are made
// by shuffles, never by loads shifted by one cell; and every load of psi or
// psi_next lies inside one earlier store (the previous step's copy, or this
// step's sweep), which the processor forwards instead of waiting for the
// store to reach the cache.
//
// Registers: a row is held in slots of W cells (one, two or four). For W > 1
// slot 0 holds cell 0 in its last cell lane (and copies of it in the others),
// slot s >= 1 holds cells (s - 1) W + 1 .. s W, and the last slot holds cells
// n - 1 and n.
// AVX2 and AVX-512 update cell n - 1 of two or four rows at a time, in a
// column of its own gathered from the rows' slots, so that every register
// they update is full but the last: 41 registers a step for 81 cells (not
// 45) with AVX2, 21 (not 27) with AVX-512.
//
// Memory: the sweep stores cells 1..n - 2 in pieces of two (SSE2, AVX2) or
// four (AVX-512) cells and cell n - 1 alone; the copy moves the same pieces,
// and cells 0 and n alone. Every load of the copy and of the next step's
// sweep then lies within one of those stores, and is forwarded from it.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cstdint>

#include "sim/numerics/simulation_state.h"
#include "sim/numerics/time_step_paths.h"

namespace wavebox::sim::step {
namespace {  // NOLINT(google-build-namespaces): internal in every file, see above

constexpr std::int32_t n = usual_grid_intervals;

// Cells n - 1 and n share the last slot of two or of four cells; all slots
// before it are interior.
static_assert(n >= 2 && n % 4 == 2, "the slot layout below is for n = 4 k + 2");

// ---- The copy ----

// Copies rows 0..n: cell 0 alone, the interior in pieces of `width` cells
// (the pieces the sweep stores), cells n - 1 and n alone.
template <std::int32_t width>
[[gnu::always_inline]] inline void copy_rows(const ComplexGrid& from, ComplexGrid& to) {
#pragma GCC unroll 16
  for (std::int32_t row = 0; row <= n; ++row) {
    const ComplexSingle* source = from.cell[row];
    ComplexSingle* target = to.cell[row];
    __builtin_memcpy(target, source, sizeof(ComplexSingle));
#pragma GCC unroll 16
    for (std::int32_t iy = 1; iy < n - 1; iy += width) {
      __builtin_memcpy(target + iy, source + iy, width * sizeof(ComplexSingle));
    }
    __builtin_memcpy(target + n - 1, source + n - 1, sizeof(ComplexSingle));
    __builtin_memcpy(target + n, source + n, sizeof(ComplexSingle));
  }
}

// The band check of the reciprocal form, eight dividends at a time: the
// high 32 bits of a double (sign, exponent, top of the mantissa) shifted left
// by one drop the sign; less those of 2^-800 and taken as unsigned, they lie
// below those of 2^800 less 2^-800 exactly when the dividend lies in
// [2^-800, 2^800) (both ends have zero low halves), and infinities and NaNs
// lie above. The high halves of two registers are packed into one, so a pair
// of registers costs four operations; the sweep keeps the largest difference
// and compares it once, at its end.
constexpr std::uint32_t band_low_high_half = static_cast<std::uint32_t>(band_low >> 32);
constexpr std::uint32_t band_width_high_half = static_cast<std::uint32_t>(band_width >> 32);
static_assert((band_low & 0xFFFFFFFFu) == 0 && (band_width & 0xFFFFFFFFu) == 0,
              "the ends of the band must be exact in the high halves");
static_assert(std::uint64_t{band_low_high_half} + band_width_high_half <= 0xFFFFFFFFu,
              "a dividend below the band must wrap to above its width");

}  // namespace
}  // namespace wavebox::sim::step

#endif  // x86
