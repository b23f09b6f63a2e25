// The result file: one record per grid point, ix slowest, through unit 1.
#include <bit>

#include "sim/driver/driver.h"
#include "textio/connection.h"
#include "textio/record_writer.h"

namespace wavebox::sim {
namespace {

constexpr int result_unit = 1;

}  // namespace

void write_result_file(SimulationState& state) {
  const std::int32_t last = state.grid_intervals;
  check_subscript_range(0, last);
  for (state.ix = 0; state.ix <= last; ++state.ix) {
    for (state.iy = 0; state.iy <= last; ++state.iy) {
      // The first connect creates or empties the file; every later one finds
      // the unit on that same file and leaves it alone, or ends the run when
      // another program has taken the name meanwhile.
      textio::open_unit(result_unit, "Result.txt", "Replace");
      textio::ListOutput record(result_unit);
      record.put_int32(state.ix);
      record.put_int32(state.iy);
      record.put_real32(std::bit_cast<std::uint32_t>(state.psi.cell[state.ix][state.iy].re));
      record.end();
    }
  }
}

void confirm_result_file() {
  textio::confirm_unit_name(result_unit);
}

}  // namespace wavebox::sim
