// Closing: every unit at the end of the run, each at most once.
#include "textio/connection.h"

#include <algorithm>

#include "runtime/diagnostics.h"

namespace wavebox::textio {

void close_unit(UnitConnection& unit) {
  if (!unit.connected) return;
  if (unit.standard_handle) {
    // Bytes read past the last line stay readable for whoever reads the
    // stream next; a stream that cannot seek keeps them lost as before.
    const std::size_t real = unit.held_count - (unit.held_ends_with_added_lf ? 1 : 0);
    if (real > 0) platform::seek_relative(unit.handle, -static_cast<long long>(real));
  } else {
    const platform::Outcome closed = platform::close_file(unit.handle);
    if (!closed.ok()) {
      unit.connected = false;
      unit.handle = -1;
      runtime::issue_diagnostic(runtime::code::close_error, 2, unit.number, unit.name);
    }
  }
  platform::ops().release(unit.buffer);
  unit.buffer = nullptr;
  unit.buffer_size = 0;
  unit.held_count = 0;
  unit.held_position = 0;
  unit.held_ends_with_added_lf = false;
  unit.connected = false;
  unit.handle = -1;
}

void close_all_units() {
  UnitConnection* units[max_units];
  const int count = units_in_order(units);
  for (int i = 0; i < count; ++i) {
    UnitConnection& unit = *units[i];
    if (!unit.connected) continue;
    // A unit inside a statement on another thread is passed over.
    bool expected = false;
    if (!unit.busy.compare_exchange_strong(expected, true)) continue;
    close_unit(unit);
    unit.busy.store(false);
  }
}

}  // namespace wavebox::textio
