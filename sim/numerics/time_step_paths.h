// What the implementations of the time step share: the factors formed once
// per call, the division by the run's divisor, and the vector sweeps and
// copies of the fast paths.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "sim/numerics/ordered_arithmetic.h"
#include "sim/numerics/simulation_state.h"
#include "sim/numerics/step_plan.h"

namespace wavebox::sim::step {

inline StepFactors step_factors(const SimulationState& state) {
  using ordered::add;
  using ordered::mul;
  // q = time_step / imag_unit as a complex division of (time_step, 0).
  const double u_re = static_cast<double>(state.imag_unit.re);
  const double u_im = static_cast<double>(state.imag_unit.im);
  const double d = add(mul(u_im, u_im), mul(u_re, u_re));
  const double r = 1.0 / d;
  const double q_re = mul(add(mul(0.0, u_im), mul(state.time_step, u_re)), r);
  const double q_im = mul(mul(0.0, u_re) - mul(state.time_step, u_im), r);
  return {q_re / 2.0, q_im / 2.0, mul(state.spacing_x, state.spacing_x)};
}

// Division without the divider.
//
// With r = RN(1/s), the AVX2, AVX-512 and NEON sweeps form the quotient as
//   y = RN(x r),  e = RN(x - s y)  (one FMA),  q = RN(y + e r)  (one FMA).
//
// Markstein's theorem (P. W. Markstein, "Computation of elementary functions
// on the IBM RISC System/6000 processor", IBM J. Res. Develop. 34(1), 1990;
// in the form of J.-M. Muller et al., Handbook of Floating-Point Arithmetic,
// 2nd ed., 2018, the section on Newton-Raphson-based division with an FMA):
// in binary floating point of precision p, with x and s normal numbers, if
//   (1) y is a faithful approximation of x / s (one of the two floating-point
//       numbers around it, or x / s itself when that is a floating-point
//       number),
//   (2) r approximates 1 / s with a relative error below 2^-p, and
//   (3) e = RN(x - s y) and q = RN(y + e r) are each computed with one
//       rounding (fused multiply-adds),
// then q = RN(x / s), the correctly rounded quotient, in round to nearest.
//
// Here p = 53, and the conditions hold as follows.
// - (2) and more: plan_division requires |1 - s r| < 2^-54 (computed as
//   RN(1 - s r) with one FMA; RN is monotonic and 2^-54 is a double, so the
//   rounded value below 2^-54 means the exact one is too). About two in three
//   divisors pass; the run's s = RN(0.1 * 0.1) does, with 0.94 * 2^-54.
// - (1): let z = x / s, 2^k <= |z| < 2^(k+1) (say z > 0), so the doubles
//   around z are 2^(k-52) apart. |x r - z| = z |1 - s r| < 2^-54 z < 2^(k-53),
//   less than half that spacing: above RU(z) the next double is at least
//   2^(k-52) away, and so is the one below RD(z) unless RD(z) = 2^k; there it
//   is 2^(k-53) away, but x r > z (1 - 2^-54) >= 2^k - 2^(k-54), above the
//   midpoint. So RN(x r) is RD(z) or RU(z).
// - x and s normal, and nothing underflows or overflows (the theorem counts
//   on an unbounded exponent): 2^-200 <= |s| <= 2^200 and 2^-800 <= |x| <=
//   2^800 put x r, y and q between 2^-1001 and 2^1001; e = x - s y is a
//   double (the remainder of a faithful quotient, exact in the FMA) and an
//   integer multiple of the smaller of ulp(x) and ulp(s) ulp(y) > |s y| 2^-106
//   >= 2^-907, so zero or normal. Every other dividend
//   (zero, subnormal, huge, infinite or NaN) is divided in its lane, and so
//   is every dividend when s fails the check or the processor has no FMA.
// The test against the division itself (tests/sim/division_test.cpp) runs
// each vector form on 10^7 dividends of every kind, 10^8 on request.

// The dividends the reciprocal form takes: 2^-800 <= |x| < 2^800. Zeros,
// subnormals, huge values, infinities and NaNs are divided, lane by lane.
inline constexpr double reciprocal_dividend_low = 0x1p-800;
inline constexpr double reciprocal_dividend_high = 0x1p800;

// The divisor's side: 2^-200 <= |s| <= 2^200 and 1 / s known with a relative
// error below 2^-54. Then every quotient the form makes lies between 2^-1000
// and 2^1000, far from subnormals and from overflow.
inline constexpr double reciprocal_divisor_low = 0x1p-200;
inline constexpr double reciprocal_divisor_high = 0x1p200;

// The band of dividends as one comparison of integers: the bits shifted left
// by one (the sign gone) order like the magnitudes, with infinities and NaNs
// above every finite value; v lies in [low, high) exactly when v - low,
// unsigned, is below high - low.
constexpr std::uint64_t shifted_bits(double value) {
  return std::bit_cast<std::uint64_t>(value) << 1;
}
inline constexpr std::uint64_t band_low = shifted_bits(reciprocal_dividend_low);
inline constexpr std::uint64_t band_width = shifted_bits(reciprocal_dividend_high) - band_low;

// The plan for s: the reciprocal and whether the check holds (never without
// FMA). A run has one divisor: each path's StepPlan is made on its first
// step, with the factors (step_paths.cpp), so the check runs once per path
// and not at every step.
DivisionPlan plan_division(double s);

// How a vector sweep forms x / s:
// - divide: by the divider, for a divisor without the reciprocal form;
// - reciprocal: from the reciprocal in every lane, without a branch, noting
//   whether a dividend lay outside the band the reasoning covers; a sweep
//   that meets one is done again lane by lane;
// - lane_by_lane: from the reciprocal where the dividend lies in the band, by
//   the divider in the other lanes, asked only when a lane needs it.
enum class Form { divide, reciprocal, lane_by_lane };

// The choice among the forms, the same for every vector sweep. Each sweep in
// a form returns whether every dividend lay in the band (always so when it
// divides). Without the reciprocal plan every sweep divides. A sweep in the
// reciprocal form that meets a dividend outside the band is done again lane
// by lane, and the sweeps after it stay lane by lane until one meets none: a
// run full of zeros or NaNs (level 0) does not sweep twice at every step.
// Which form served lately is a matter of speed only (every form gives the
// same bits); each path keeps its own in its FormMemory (the _divider paths
// never take the reciprocal form and leave it alone).
using FormSweep = bool (*)(const ComplexGrid&, ComplexGrid&, const StepFactors&,
                           const DivisionPlan&);
template <FormSweep reciprocal, FormSweep lane_by_lane, FormSweep divide>
void sweep_choosing_form(const ComplexGrid& psi, ComplexGrid& psi_next, const StepFactors& f,
                         const DivisionPlan& d, FormMemory& memory) {
  if (!d.by_reciprocal) {
    divide(psi, psi_next, f, d);
    return;
  }
  if (!memory.recently_outside && reciprocal(psi, psi_next, f, d)) return;
  memory.recently_outside = !lane_by_lane(psi, psi_next, f, d);
}

// x[i] / d.s for i < count, with the quotient of the AVX2, AVX-512 or NEON
// sweep (the same inline code), for the test against the division itself.
// The processor must support the path.
void divide_avx2(const double* x, double* quotient, std::size_t count, const DivisionPlan& d);
void divide_avx512(const double* x, double* quotient, std::size_t count, const DivisionPlan& d);
void divide_neon(const double* x, double* quotient, std::size_t count, const DivisionPlan& d);

// The four corners of psi_next set to zero; the sweeps never write the
// boundary, whose other cells are zero already.
inline void reset_corners(ComplexGrid& psi_next, std::int32_t n) {
  psi_next(0, 0) = {0.0f, 0.0f};
  psi_next(0, n) = {0.0f, 0.0f};
  psi_next(n, 0) = {0.0f, 0.0f};
  psi_next(n, n) = {0.0f, 0.0f};
}

// The grid every run steps: the vector paths are built for it, with loops
// the compiler unrolls completely. Any other grid goes to the plain sweep.
inline constexpr std::int32_t usual_grid_intervals = 10;

// The sweeps of the interior cells 1..n-1 into psi_next, for n equal to
// usual_grid_intervals, with one (SSE2, NEON), two (AVX2) or four (AVX-512)
// cells per instruction. SSE2 always divides (it has no fused multiply-add).
void sweep_sse2(const ComplexGrid& psi, ComplexGrid& psi_next, const StepFactors& f,
                const DivisionPlan& d, FormMemory& memory);
void sweep_avx2(const ComplexGrid& psi, ComplexGrid& psi_next, const StepFactors& f,
                const DivisionPlan& d, FormMemory& memory);
void sweep_avx512(const ComplexGrid& psi, ComplexGrid& psi_next, const StepFactors& f,
                  const DivisionPlan& d, FormMemory& memory);

void sweep_neon(const ComplexGrid& psi, ComplexGrid& psi_next, const StepFactors& f,
                const DivisionPlan& d, FormMemory& memory);

// The steady sweeps of AVX2 and AVX-512: the interior cells of `from` swept
// into psi and into psi_next at once, by the divider, with no boundary cell
// read (see time_step_wide.h). A step passes psi as `from`; then every
// boundary cell of both grids must be (0, 0), and the corners and the copy
// have nothing left to do. The benchmark passes a grid of its own, to
// measure the sweep without the step-to-step dependency.
void steady_sweep_avx2(const ComplexGrid& from, ComplexGrid& psi, ComplexGrid& psi_next,
                       const StepFactors& f, const DivisionPlan& d);
void steady_sweep_avx512(const ComplexGrid& from, ComplexGrid& psi, ComplexGrid& psi_next,
                         const StepFactors& f, const DivisionPlan& d);

// Whether every boundary cell of the grid (ix or iy 0 or n) is (+0, +0), bit
// for bit: -0 added to a value is not always the same as +0. It runs before
// every steady step, so its loop unrolls and ORs into four words side by
// side, not along one chain.
template <std::int32_t n>
inline bool boundary_is_zero(const ComplexGrid& grid) {
  const auto bits = [&grid](std::int32_t ix, std::int32_t iy) {
    return std::bit_cast<std::uint64_t>(grid.cell[ix][iy]);
  };
  std::uint64_t any[4] = {};
#pragma GCC unroll 16
  for (std::int32_t iy = 0; iy <= n; ++iy) any[iy % 2] |= bits(0, iy) | bits(n, iy);
#pragma GCC unroll 16
  for (std::int32_t ix = 1; ix < n; ++ix) any[2 + ix % 2] |= bits(ix, 0) | bits(ix, n);
  return ((any[0] | any[1]) | (any[2] | any[3])) == 0;
}

// WebAssembly SIMD, one cell per register; it always divides. Where every
// boundary cell of both grids is +0 (every step of a run after its first),
// it writes each new row into psi as well and returns true: psi then equals
// psi_next in every cell, and there is nothing to copy.
bool sweep_simd128(ComplexGrid& psi, ComplexGrid& psi_next, const StepFactors& f);

// Copy cells 0..n of rows 0..n from one grid to the other, bit for bit, in
// the pieces the matching sweep stores.
void copy_rows_sse2(const ComplexGrid& from, ComplexGrid& to);
void copy_rows_avx2(const ComplexGrid& from, ComplexGrid& to);
void copy_rows_avx512(const ComplexGrid& from, ComplexGrid& to);
void copy_rows_neon(const ComplexGrid& from, ComplexGrid& to);
void copy_rows_simd128(const ComplexGrid& from, ComplexGrid& to);

}  // namespace wavebox::sim::step
