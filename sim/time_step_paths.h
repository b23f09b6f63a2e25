// What the implementations of the time step share: the factors formed once
// per call, and the vector sweeps and copies of the fast paths.
#pragma once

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

// The grid every run steps: the vector paths are built for it, with loops
// the compiler unrolls completely. Any other grid goes to the plain sweep.
inline constexpr std::int32_t usual_grid_intervals = 10;

// The sweeps of the interior cells 1..n-1 into psi_next, for n equal to
// usual_grid_intervals, with one, two or four cells per instruction.
void sweep_sse2(const ComplexGrid& psi, ComplexGrid& psi_next, const StepFactors& f);
void sweep_avx2(const ComplexGrid& psi, ComplexGrid& psi_next, const StepFactors& f);
void sweep_avx512(const ComplexGrid& psi, ComplexGrid& psi_next, const StepFactors& f);

// Copy cells 0..n of rows 0..n from one grid to the other, bit for bit, in
// the pieces the matching sweep stores.
void copy_rows_sse2(const ComplexGrid& from, ComplexGrid& to);
void copy_rows_avx2(const ComplexGrid& from, ComplexGrid& to);
void copy_rows_avx512(const ComplexGrid& from, ComplexGrid& to);

bool avx2_supported();
bool avx512_supported();

}  // namespace wavebox::sim::step
