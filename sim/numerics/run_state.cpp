// The run's single state, in the program's image.
#include "sim/numerics/numerics.h"
#include "sim/numerics/simulation_state.h"

namespace wavebox::sim {

namespace {

// All zero in the program's image rather than set at start-up: the rows of
// the grids that an 11 x 11 run never reaches are never touched, and the
// first call pays nothing.
alignas(state_alignment) constinit SimulationState the_state{};

}  // namespace

SimulationState& simulation_state() {
  return the_state;
}

}  // namespace wavebox::sim
