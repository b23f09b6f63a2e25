// The run driver and the result writer: the part of sim/ that talks to the
// user and writes Result.txt through the text layer (library wavebox_sim).
#pragma once

#include <cstdint>

#include "sim/numerics/simulation_state.h"

namespace wavebox::sim {

// Writes the real part of `psi` to Result.txt.
void write_result_file(SimulationState& state);

// Ends the run with the open failure when Result.txt no longer names the
// file written (another program moved, deleted or replaced it), so that a
// run that ends with status 0 leaves all 121 records under that name.
void confirm_result_file();

// A caller that follows the run as it goes (the web page's animation):
// `observe` is called with the state after the initial state is built (step
// 0) and after every `every`th step. No observer when `observe` is nullptr.
struct StepObserver {
  void (*observe)(const SimulationState& state, std::int32_t step) = nullptr;
  std::int32_t every = 1;
};

// The whole run: the dialogue, the parameters, the integration, the result
// file and the closing entry. The run's steps are taken by a stepper of its
// own, which weighs the step paths in its first steps.
void run_driver(SimulationState& state, StepObserver observer = {});

}  // namespace wavebox::sim
