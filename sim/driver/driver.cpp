// The run driver: the console dialogue around the parameters, the
// integration and the result file.
#include "sim/driver/driver.h"

#include <cstring>

#include "runtime/division_check.h"
#include "sim/numerics/numerics.h"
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

// The integration with the observer called as it asks.
void integrate_observed(SimulationState& state, std::int32_t passes, TimedStepper& stepper,
                        const StepObserver& observer) {
  const std::int32_t every = observer.every > 0 ? observer.every : 1;
  observer.observe(state, 0);
  for (std::int32_t step = 1; step <= passes; ++step) {
    stepper.advance(state);
    if (step % every == 0) observer.observe(state, step);
  }
}

}  // namespace

void run_driver(SimulationState& state, StepObserver observer) {
  runtime::check_division_flaw();
  show_message("Energy level?");
  textio::read_list({textio::InputItem::int32(state.energy_level)});
  derive_parameters(state);

  prepare_initial_state(state);
  const std::int32_t passes = state.step_count;  // fixed when the loop starts
  TimedStepper stepper;
  if (observer.observe != nullptr) {
    integrate_observed(state, passes, stepper, observer);
  } else {
    for (std::int32_t step = 1; step <= passes; ++step) stepper.advance(state);
  }
  write_result_file(state);

  show_message("Result is saved as Result.txt");
  show_message("Press any key to continue");
  textio::read_list({textio::InputItem::real64(state.final_entry)});
  // The closing entry may come long after the file was written.
  confirm_result_file();
}

}  // namespace wavebox::sim
