// The result file. Not built yet: nothing is written.
#include "sim/simulation_state.h"

namespace wavebox::sim {

void write_result_file(SimulationState&) {}

}  // namespace wavebox::sim
