// The process entry: the run-time's start-up, the run driver, then the
// finish routine, whose result is the exit status.
#include "runtime/diagnostics.h"
#include "runtime/startup.h"
#include "sim/simulation_state.h"

int main(int argc, char** argv) {
  using namespace wavebox;
  runtime::start_run_time(argc, argv);
  sim::run_driver(sim::simulation_state());  // its own return value is not used
  return runtime::finish_run_time();
}
