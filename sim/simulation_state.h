// The run's state: the grids and axes in single precision, the parameters in
// double, and the checked subscripts of every grid and axis.
#pragma once

#include <cstdint>

#include "runtime/exceptions.h"

namespace wavebox::sim {

// Highest index of every axis and grid; the run uses 0..grid_intervals.
inline constexpr int N_MAX = 100;

// A complex number held as two IEEE singles, real part first.
struct ComplexSingle {
  float re = 0.0f;
  float im = 0.0f;
};

// Raises the array-bounds exception for a subscript outside 0..N_MAX.
inline void check_subscript(int index) {
  if (static_cast<unsigned>(index) > static_cast<unsigned>(N_MAX)) {
    runtime::raise_array_bounds_exceeded();
  }
}

// Checks a whole loop range once, before the loop runs: every subscript the
// loop forms lies between `first` and `last`. An empty range forms none.
inline void check_subscript_range(int first, int last) {
  if (first > last) return;
  check_subscript(first);
  check_subscript(last);
}

// The coordinates of the grid lines, real part only.
struct CoordinateAxis {
  ComplexSingle entry[N_MAX + 1];

  ComplexSingle& operator()(int i) {
    check_subscript(i);
    return entry[i];
  }
  const ComplexSingle& operator()(int i) const {
    check_subscript(i);
    return entry[i];
  }
};

// The wave function on the grid, cell (ix, iy); ix is the x direction. The
// second index is the contiguous one.
struct ComplexGrid {
  ComplexSingle cell[N_MAX + 1][N_MAX + 1];

  ComplexSingle& operator()(int ix, int iy) {
    check_subscript(ix);
    check_subscript(iy);
    return cell[ix][iy];
  }
  const ComplexSingle& operator()(int ix, int iy) const {
    check_subscript(ix);
    check_subscript(iy);
    return cell[ix][iy];
  }
};

// Everything the run works with. One static instance, every field zero at
// the start of the run.
struct SimulationState {
  std::int32_t energy_level;
  double pi;
  double box_length;
  double wave_number;
  double wave_number_sq;
  double period;
  std::int32_t grid_intervals;
  std::int32_t step_count;
  double spacing_x;
  double spacing_y;
  double total_time;
  double time_step;
  ComplexSingle imag_unit;
  std::int32_t ix;
  std::int32_t iy;
  std::int32_t step;
  CoordinateAxis x_axis;
  CoordinateAxis y_axis;
  ComplexGrid psi;
  ComplexGrid psi_next;
  double final_entry;
};

// The run's single instance, zero-initialised as a static object.
SimulationState& simulation_state();

// Steps 4 to 11 of the run: every parameter derived from `energy_level`.
void derive_parameters(SimulationState& state);

// Fills both axes and builds the initial eigenstate into `psi`.
void prepare_initial_state(SimulationState& state);

// Advances `psi` by one forward Euler step.
void advance_one_step(SimulationState& state);

// Writes the real part of `psi` to Result.txt.
void write_result_file(SimulationState& state);

// The whole run: the dialogue, the parameters, the integration, the result
// file and the closing entry. Its return value is not used.
int run_driver(SimulationState& state);

}  // namespace wavebox::sim
