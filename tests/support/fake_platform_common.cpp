// What the in-memory platforms of both backends share: the input served as
// the device kind would serve it, and the run-time state set up and torn
// down around each fake run.
#include <cstring>

#include "runtime/termination.h"
#include "tests/support/fake_platform.h"
#include "textio/unit_closing.h"
#include "textio/unit_table.h"
#include "textio/unit_table_hooks.h"

namespace wavebox::testing {

std::size_t FakePlatform::take_input(void* buffer, std::size_t count) {
  const std::size_t left = input.size() - input_position;
  std::size_t give = count < left ? count : left;
  if (kind == platform::DeviceKind::character) {
    // A console hands over one typed line per read.
    const char* from = input.data() + input_position;
    if (const void* lf = std::memchr(from, '\n', give)) {
      give = static_cast<std::size_t>(static_cast<const char*>(lf) - from) + 1;
    }
  }
  for (const std::size_t stop : read_stops) {
    if (stop > input_position && stop < input_position + give) give = stop - input_position;
  }
  std::memcpy(buffer, input.data() + input_position, give);
  input_position += give;
  return give;
}

void FakePlatform::begin_run() {
  textio::reset_units();
  runtime::reset_run_time_state(textio::close_all_units);  // as the process's start-up does
}

void FakePlatform::end_run() {
  textio::reset_units();
  runtime::reset_run_time_state(textio::close_all_units);
}

}  // namespace wavebox::testing
