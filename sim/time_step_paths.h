// What the implementations of the time step share: the factors formed once
// per call, the division by the run's divisor, and the vector sweeps and
// copies of the fast paths.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/ordered_arithmetic.h"
#include "sim/simulation_state.h"

namespace wavebox::sim::step {

// The factors that are the same for every cell: the half-step factor h and
// the divisor s of the Laplacian. The plain sweep forms them anew for every
// cell; the vector paths once per step, with the same bits.
struct StepFactors {
  double h_re;
  double h_im;
  double s;
};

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

// Division by the divisor s of the Laplacian. Where the processor has fused
// multiply-adds and s passes the check of plan_division, the AVX2 and
// AVX-512 sweeps form x / s from the reciprocal of s without the divider
// (the reasoning is at plan_division); every other path and divisor divides.
struct Divisor {
  double s;
  double reciprocal;   // 1 / s, correctly rounded
  bool by_reciprocal;  // whether the sweeps may use the reciprocal form
};

// The dividends the reciprocal form takes: 2^-800 <= |x| <= 2^800. Zeros,
// subnormals, huge values, infinities and NaNs are divided, lane by lane.
inline constexpr double reciprocal_dividend_low = 0x1p-800;
inline constexpr double reciprocal_dividend_high = 0x1p800;

// The divisor's side: 2^-200 <= |s| <= 2^200 and 1 / s known with a relative
// error below 2^-54. Then every quotient the form makes lies between 2^-1000
// and 2^1000, far from subnormals and from overflow.
inline constexpr double reciprocal_divisor_low = 0x1p-200;
inline constexpr double reciprocal_divisor_high = 0x1p200;

// The plan for s: the reciprocal and whether the check holds (never without
// FMA). A run has one divisor; the plan of the last one is kept, so that the
// check runs once per run and not once per step.
Divisor plan_division(double s);
const Divisor& divisor_for(double s);

// x[i] / d.s for i < count, with the quotient of the AVX2 or AVX-512 sweep
// (the same inline code), for the test against the division itself. The
// processor must support the path.
void divide_avx2(const double* x, double* quotient, std::size_t count, const Divisor& d);
void divide_avx512(const double* x, double* quotient, std::size_t count, const Divisor& d);

// The grid every run steps: the vector paths are built for it, with loops
// the compiler unrolls completely. Any other grid goes to the plain sweep.
inline constexpr std::int32_t usual_grid_intervals = 10;

// The sweeps of the interior cells 1..n-1 into psi_next, for n equal to
// usual_grid_intervals, with one, two or four cells per instruction. SSE2
// always divides (it has no fused multiply-add).
void sweep_sse2(const ComplexGrid& psi, ComplexGrid& psi_next, const StepFactors& f,
                const Divisor& d);
void sweep_avx2(const ComplexGrid& psi, ComplexGrid& psi_next, const StepFactors& f,
                const Divisor& d);
void sweep_avx512(const ComplexGrid& psi, ComplexGrid& psi_next, const StepFactors& f,
                  const Divisor& d);

// Copy cells 0..n of rows 0..n from one grid to the other, bit for bit, in
// the pieces the matching sweep stores.
void sweep_neon(const ComplexGrid& psi, ComplexGrid& psi_next, const StepFactors& f,
                const Divisor& d);

void copy_rows_sse2(const ComplexGrid& from, ComplexGrid& to);
void copy_rows_avx2(const ComplexGrid& from, ComplexGrid& to);
void copy_rows_avx512(const ComplexGrid& from, ComplexGrid& to);
void copy_rows_neon(const ComplexGrid& from, ComplexGrid& to);

// AVX2 with FMA (the sweep uses both); AVX-512F, which includes FMA.
bool avx2_supported();
bool avx512_supported();
bool fma_supported();

}  // namespace wavebox::sim::step
