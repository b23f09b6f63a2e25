// The forward Euler step. Not built yet: the grid is left unchanged.
#include "sim/simulation_state.h"

namespace wavebox::sim {

void advance_one_step(SimulationState&) {}

}  // namespace wavebox::sim
