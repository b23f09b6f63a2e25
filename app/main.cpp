// The process entry: the run driver inside the run-time, then the finish
// routine, whose result is the exit status.
#include "runtime/diagnostics.h"
#include "sim/simulation_state.h"

int main() {
  using namespace wavebox;
  sim::run_driver(sim::simulation_state());  // its own return value is not used
  return runtime::finish_run_time();
}
