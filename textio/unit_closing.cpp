// The closing of units at the end of the run, and of one unit whose
// statement asks for it.
#include "textio/unit_closing.h"

#include "runtime/diagnostics.h"
#include "runtime/exception_context.h"
#include "textio/unit_table.h"

namespace wavebox::textio {
namespace {

// How long the finish routine gives a statement on a disk file to end.
constexpr int statement_patience_ms = 2000;

// Takes a unit that a statement on another thread holds, once that
// statement has ended; false if it has not ended in time.
bool take_after_its_statement(UnitConnection& unit) {
  for (int waited = 0; waited < statement_patience_ms; ++waited) {
    platform::sleep_milliseconds(1);
    bool expected = false;
    if (unit.busy.compare_exchange_strong(expected, true)) return true;
  }
  return false;
}

}  // namespace

void close_unit(UnitConnection& unit) {
  if (!unit.connected) return;
  if (unit.standard_handle) {
    // Bytes read past the last line stay readable for whoever reads the
    // stream next; a stream that cannot seek has lost them already.
    const std::size_t real = unit.held_count - (unit.held_ends_with_added_lf ? 1 : 0);
    if (real > 0) platform::seek_relative(unit.handle, -static_cast<long long>(real));
  } else {
    const platform::Outcome closed = platform::close_file(unit.handle);
    if (!closed.ok()) {
      unit.connected = false;
      unit.handle = platform::no_handle;
      runtime::issue_diagnostic(runtime::code::close_error, unit.number, unit.name);
    }
  }
  // A processor exception or a console signal may have struck inside the
  // allocator: its buffer is then left to the process exit.
  if (!runtime::ending_in_signal_context()) unit.release_buffers();
  unit.held_count = 0;
  unit.held_position = 0;
  unit.held_ends_with_added_lf = false;
  unit.connected = false;
  unit.handle = platform::no_handle;
  unit.read_only = false;
  unit.scratch = false;
  unit.cut_at_next_write = false;
  unit.watched = false;
}

void close_all_units() {
  UnitConnection* units[max_units];
  const int count = units_in_order(units);
  for (int i = 0; i < count; ++i) {
    UnitConnection& unit = *units[i];
    if (!unit.connected) continue;
    // A unit inside a statement on another thread is passed over, but for
    // a disk file, whose statement ends in a moment: it is closed once that
    // statement has ended, so that the process exit never cuts a record in
    // the middle of its write. The statement that follows waits in
    // lookup_unit for the exit.
    bool expected = false;
    if (!unit.busy.compare_exchange_strong(expected, true) &&
        (unit.device != platform::DeviceKind::disk || taken_by_this_thread(unit) ||
         !take_after_its_statement(unit))) {
      continue;
    }
    close_unit(unit);
    unit.busy.store(false);
  }
}

}  // namespace wavebox::textio
