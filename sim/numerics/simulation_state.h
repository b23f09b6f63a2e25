// The run's state (library wavebox_numerics): the grids and axes in single
// precision, the parameters in double, and the checked subscripts of every
// grid and axis. What the numerics do with it is declared in numerics.h; the
// driver and the result writer, which need the text layer, in
// sim/driver/driver.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/exceptions.h"

namespace wavebox::sim {

// Highest index of every axis and grid; the run uses 0..grid_intervals.
// The arrays are deliberately larger than the 11 x 11 grid in use, and this
// bound, not grid_intervals, is what every subscript is checked against: a
// grid of up to 100 intervals runs, one index beyond ends the run with
// diagnostic 161. Shrinking the arrays would move that line. The upper-case
// name marks it as the fixed extent of the arrays, not a run parameter.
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
  CoordinateAxis x_axis;
  CoordinateAxis y_axis;
  ComplexGrid psi;
  ComplexGrid psi_next;
  double final_entry;
};

// Where the run's state (and the benchmark's) starts: on a page of its own,
// so that where the grids fall against the pages is the same in every build,
// whatever the link places before them. The wide sweeps' speed depends on
// that placement: at some offsets the AVX-512 step takes a sixth longer on
// some processors. The tests' states, allocated in their thousands, keep the
// ordinary alignment.
inline constexpr std::size_t state_alignment = 4096;

}  // namespace wavebox::sim
