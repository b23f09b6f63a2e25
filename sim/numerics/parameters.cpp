// The parameters derived from the energy level.
#include <bit>

#include "sim/numerics/numerics.h"
#include "sim/numerics/simulation_state.h"

namespace wavebox::sim {

void derive_parameters(SimulationState& state) {
  state.imag_unit = {0.0f, 1.0f};
  // pi is the single-precision rounding of pi, widened to double.
  state.pi = std::bit_cast<double>(0x400921FB60000000ull);
  state.box_length = 1.0;
  state.wave_number = (state.energy_level * state.pi) / state.box_length;
  state.wave_number_sq = state.wave_number * state.wave_number;
  // Level 0 makes this +infinity; floating-point exceptions are masked.
  state.period = (state.pi * 2.0) / state.wave_number_sq;
  state.grid_intervals = 10;
  state.step_count = 90000;
  state.spacing_x = state.box_length / state.grid_intervals;
  state.spacing_y = state.spacing_x;
  state.total_time = state.period * 1.0;
  state.time_step = state.total_time / state.step_count;
}

}  // namespace wavebox::sim
