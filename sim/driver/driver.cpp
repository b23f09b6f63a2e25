// The run driver: the console dialogue around the parameters, the
// integration and the result file.
#include "sim/driver/driver.h"

#include <cstring>

#include "runtime/division_check.h"
#include "textio/console_reader.h"
#include "textio/record_writer.h"
#include "textio/unit_table.h"

namespace wavebox::sim {
namespace {

void show_message(const char* text) {
  textio::RecordWriter message = textio::begin_list_output(textio::console_output_unit);
  message.put_text(text, std::strlen(text));
  message.end_list_output();
}

StepObserver step_observer = nullptr;
std::int32_t observed_every = 1;

// The integration with the observer called as observe_steps asked.
void integrate_observed(SimulationState& state, std::int32_t passes) {
  step_observer(state, 0);
  for (std::int32_t step = 1; step <= passes; ++step) {
    advance_one_step(state);
    if (step % observed_every == 0) step_observer(state, step);
  }
}

}  // namespace

void observe_steps(StepObserver observer, std::int32_t every) {
  step_observer = observer;
  observed_every = every > 0 ? every : 1;
}

void run_driver(SimulationState& state) {
  runtime::check_division_flaw();
  show_message("Energy level?");
  textio::read_list({textio::InputItem::int32(state.energy_level)});
  derive_parameters(state);

  prepare_initial_state(state);
  const std::int32_t passes = state.step_count;  // fixed when the loop starts
  if (step_observer != nullptr) {
    integrate_observed(state, passes);
  } else {
    for (std::int32_t step = 1; step <= passes; ++step) advance_one_step(state);
  }
  write_result_file(state);

  show_message("Result is saved as Result.txt");
  show_message("Press any key to continue");
  textio::read_list({textio::InputItem::real64(state.final_entry)});
  // The closing entry may come long after the file was written.
  confirm_result_file();
}

}  // namespace wavebox::sim
