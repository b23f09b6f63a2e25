// The numerical building blocks of the run: the complex sine, the initial
// eigenstate and the interchangeable implementations of the time step.
#pragma once

#include <span>

#include "sim/numerics/simulation_state.h"

namespace wavebox::sim {

// A complex number in double precision, real part first.
struct ComplexDouble {
  double re = 0.0;
  double im = 0.0;
};

// sin(a + ib) = sin a * cosh b + i * cos a * sinh b, each product rounded to
// double, with wavebox's correctly rounded sin and cos (the same bits on
// every platform) and, for b other than 0, the standard library's cosh and
// sinh.
ComplexDouble complex_sine(ComplexDouble z);

// The product a * b with the real part a.re * b.re - a.im * b.im and the
// imaginary part a.re * b.im + a.im * b.re, every operation rounded on its own.
ComplexDouble complex_multiply(ComplexDouble a, ComplexDouble b);

// The initial eigenstate sin(n pi x / L) * sin(n pi y / L) sampled on the two
// axes. Reads energy_level, pi, box_length and grid_intervals from `state`,
// zeroes all of `result` (which may be state.psi) and fills cells
// 0..grid_intervals.
// The name reads as psi-zero, the wave function at time zero, and stays in
// capitals as the one routine of wavebox named after its formula. Zeroing the
// whole grid keeps the cells above the run's grid at zero for the whole run.
void PSIZERO(const CoordinateAxis& x_axis, const CoordinateAxis& y_axis,
             const SimulationState& state, ComplexGrid& result);

// One implementation of the forward Euler step. All of them give the same
// bits in every cell; they differ in how many cells share one instruction
// and in how they divide (the _divider paths never take the reciprocal
// form).
struct StepPath {
  const char* name;
  // Whether this processor (and its operating system) can run the path.
  bool (*supported)();
  void (*advance)(SimulationState& state);
};

// The step evaluated cell by cell in the order of its formulas: the
// reference every other path is measured against.
void advance_one_step_plain(SimulationState& state);

// Every implementation, the plain one first, then from narrow to wide.
std::span<const StepPath> step_paths();

// The path for a run from `state`: the one WAVEBOX_STEP_PATH names, if the
// processor supports it; otherwise the fastest, measured by a few steps of
// each supported path on a copy of `state` (well under a millisecond). The
// state itself is left as it is.
const StepPath& choose_step_path(const SimulationState& state);

// The path advance_one_step uses: chosen once, at the first call, from the
// state given then (the run's initial state).
const StepPath& chosen_step_path(const SimulationState& state);

}  // namespace wavebox::sim
