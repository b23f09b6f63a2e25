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
  for (std::int32_t ix = 0; ix <= last; ++ix) {
    for (std::int32_t iy = 0; iy <= last; ++iy) {
      // The first connect creates or empties the file; every later one finds
      // the unit on that same file and leaves it alone, or ends the run when
      // another program has taken the name meanwhile.
      textio::open_unit(result_unit, "Result.txt", "Replace");
      textio::RecordWriter record = textio::begin_list_output(result_unit);
      record.put_int32(ix);
      record.put_int32(iy);
      record.put_real32(std::bit_cast<std::uint32_t>(state.psi.cell[ix][iy].re));
      record.end_list_output();
    }
  }
}

void confirm_result_file() {
  textio::confirm_unit_name(result_unit);
}

}  // namespace wavebox::sim
