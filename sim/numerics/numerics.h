// The numerics' interface (library wavebox_numerics): the run's state, its
// parameters, the initial eigenstate with the complex sine it is made of, and
// the interchangeable implementations of the time step with the stepper that
// chooses among them. The state's layout is in simulation_state.h.
#pragma once

#include <cstddef>
#include <span>

#include "sim/numerics/simulation_state.h"
#include "sim/numerics/step_plan.h"

namespace wavebox::sim {

// The run's single instance, zero-initialised as a static object.
SimulationState& simulation_state();

// Sets the constants (imag_unit, pi, box_length, grid and step counts) and
// every parameter derived from `energy_level`, each formula in double and
// evaluated left to right.
void derive_parameters(SimulationState& state);

// Fills both axes and builds the initial eigenstate into `psi`.
void prepare_initial_state(SimulationState& state);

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
// zeroes cells 0..grid_intervals of `result` (which may be state.psi) and
// fills them. The cells above are left alone: no run writes them, so on the
// run's state, zero from the start, they stay zero for the whole run.
// The name reads as psi-zero, the wave function at time zero, and stays in
// capitals as the one routine of wavebox named after its formula.
void PSIZERO(const CoordinateAxis& x_axis, const CoordinateAxis& y_axis,
             const SimulationState& state, ComplexGrid& result);

// One implementation of the forward Euler step. All of them give the same
// bits in every cell; they differ in how many cells share one instruction
// and in how they divide (the _divider paths never take the reciprocal
// form). A path's steps carry their plan in a StepMemory of the caller's,
// one for each path it advances.
struct StepPath {
  const char* name;
  // Whether this processor (and its operating system) can run the path.
  bool (*supported)();
  void (*advance)(SimulationState& state, StepMemory& memory);
};

// The step evaluated cell by cell in the order of its formulas: the
// reference every other path is measured against.
void advance_one_step_plain(SimulationState& state);

// Every implementation, the plain one first, then from narrow to wide.
std::span<const StepPath> step_paths();

// The path WAVEBOX_STEP_PATH names, if the processor supports it; nullptr
// for no name, an unknown one or an unsupported one.
const StepPath* forced_step_path();

// Advances a run and chooses its path as it goes: the path WAVEBOX_STEP_PATH
// forces, or else the fastest. The first steps of the run are shared among
// the supported paths, a few at a time and timed, so that each is weighed
// on the run's own grid, in the caches and at the clock speed the rest of
// the run will have (a copy weighed before the run is colder than the run);
// once one is plainly the fastest, every later step takes it. The paths give
// the same bits, so which one took a step never shows in the state. A few
// hundred of the 90000 steps of a run go to the weighing (1904 at the most,
// on a processor with every x86 path and all of them close). Each stepper
// weighs on its own, from its own first step; one stepper is not for two
// threads at once.
class TimedStepper {
 public:
  void advance(SimulationState& state) {
    if (chosen_ != nullptr) {
      chosen_->advance(state, memory_[chosen_path_]);
    } else {
      advance_in_trials(state);
    }
  }

  // The path every later step takes; nullptr while the paths are weighed.
  const StepPath* chosen() const { return chosen_; }

  static constexpr std::size_t max_paths = 8;

 private:
  // One step of the trials, on the path whose trial it is.
  void advance_in_trials(SimulationState& state);
  void start();
  void end_trial(unsigned long long taken);
  void choose(std::size_t path);

  const StepPath* chosen_ = nullptr;
  std::size_t chosen_path_ = 0;  // the index of chosen_
  bool started_ = false;
  int round_ = 0;
  std::size_t path_ = 0;  // the path of the current trial
  int step_ = 0;          // steps of the current trial taken so far
  unsigned long long trial_start_ = 0;
  // Per path: the ticks of its fastest trial so far, whether it still takes
  // trials in the rounds to come, and what its steps carry.
  unsigned long long fastest_trial_[max_paths] = {};
  bool in_trials_[max_paths] = {};
  StepMemory memory_[max_paths] = {};
};

}  // namespace wavebox::sim
