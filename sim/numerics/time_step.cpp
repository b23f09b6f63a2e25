// The forward Euler step as the plain reference sweep: cell by cell in the
// order of its formulas, the corner reset and the copy back into psi.
#include <cstdint>

#include "sim/numerics/numerics.h"
#include "sim/numerics/ordered_arithmetic.h"
#include "sim/numerics/simulation_state.h"
#include "sim/numerics/time_step_paths.h"

namespace wavebox::sim {

namespace {

// One part (re or im) of the five-point numerator of cell (ix, iy), in the
// order of its formula: the centre subtracted at two places (2 c is exact and
// has one operand that can be a NaN), the neighbours added in between.
double laplacian(const ComplexGrid& psi, std::int32_t ix, std::int32_t iy,
                 float ComplexSingle::*part) {
  using ordered::add;
  const auto at = [&psi, part](std::int32_t x, std::int32_t y) {
    return static_cast<double>(psi.cell[x][y].*part);
  };
  const double two_c = 2.0 * at(ix, iy);
  return add(add(add(at(ix, iy + 1) - two_c, at(ix, iy - 1)), at(ix + 1, iy)) - two_c,
             at(ix - 1, iy));
}

}  // namespace

void advance_one_step_plain(SimulationState& state) {
  // Every + and * through the ordered helpers: the operand written first in
  // the formula is the first operand of the instruction.
  using ordered::add;
  using ordered::mul;
  const std::int32_t n = state.grid_intervals;
  const ComplexGrid& psi = state.psi;
  ComplexGrid& psi_next = state.psi_next;

  // The sweep over the interior cells 1..n-1 into psi_next, reading only
  // psi. Their neighbours span 0..n; that range is checked once, the cells
  // are then read unchecked.
  check_subscript_range(0, n);
  for (std::int32_t ix = 1; ix < n; ++ix) {
    for (std::int32_t iy = 1; iy < n; ++iy) {
      const double c_re = static_cast<double>(psi.cell[ix][iy].re);
      const double c_im = static_cast<double>(psi.cell[ix][iy].im);

      // q, h and s formed anew for this cell.
      const step::StepFactors f = step::step_factors(state);

      const double lap_re = laplacian(psi, ix, iy, &ComplexSingle::re);
      const double lap_im = laplacian(psi, ix, iy, &ComplexSingle::im);

      const double num_re = mul(lap_re, f.h_re) - mul(lap_im, f.h_im);
      const double num_im = add(mul(lap_im, f.h_re), mul(lap_re, f.h_im));
      psi_next.cell[ix][iy] = {static_cast<float>(c_re - num_re / f.s),
                               static_cast<float>(c_im - num_im / f.s)};
    }
  }

  // The four corners of psi_next set to zero; the sweep never writes the
  // boundary, whose other cells are zero already.
  step::reset_corners(state.psi_next, n);

  // psi_next copied into psi, rows and columns 0..n, boundary included.
  check_subscript_range(0, n);
  for (std::int32_t ix = 0; ix <= n; ++ix) {
    for (std::int32_t iy = 0; iy <= n; ++iy) {
      state.psi.cell[ix][iy] = psi_next.cell[ix][iy];
    }
  }
}

}  // namespace wavebox::sim
