// The initial eigenstate. Not built yet: the grids stay as they are.
#include "sim/simulation_state.h"

namespace wavebox::sim {

void prepare_initial_state(SimulationState&) {}

}  // namespace wavebox::sim
