// The unit table: a fixed pool of connections, claimed on first use and
// published so that the console-event thread can walk it without locks.
#include "textio/unit_table.h"

#include <algorithm>

#include "runtime/diagnostics.h"
#include "runtime/termination.h"
#include "textio/unit_table_hooks.h"

namespace wavebox::textio {
namespace {

constexpr int pool_size = max_units;

// A fixed pool of connections: claiming a unit never allocates. A slot is
// published by its claimed flag, so that the console-event thread can walk
// the table without locks.
struct UnitTable {
  UnitConnection pool[pool_size];
  std::atomic<bool> claimed[pool_size];
  // Statements held at their start because the finish routine has begun.
  std::atomic<int> held_at_finish{0};
};
constinit UnitTable table;
// The unit this thread has taken for its statement: a console signal's
// handler that interrupts the statement finds it here.
thread_local const UnitConnection* taken_here = nullptr;

}  // namespace

UnitConnection* find_unit(int number) {
  for (int i = 0; i < pool_size; ++i) {
    if (table.claimed[i].load(std::memory_order_acquire) && table.pool[i].number == number)
      return &table.pool[i];
  }
  return nullptr;
}

bool file_held_by_another_unit(const UnitConnection& unit, const platform::FileIdentity& identity) {
  for (int i = 0; i < pool_size; ++i) {
    const UnitConnection& other = table.pool[i];
    if (!table.claimed[i].load(std::memory_order_acquire) || &other == &unit) continue;
    if (!other.connected || other.standard_handle) continue;
    // A handle that could not tell its file at the connect is asked now.
    platform::FileIdentity held = other.identity;
    if (!other.identity_known && !platform::describe(other.handle, &held, nullptr).ok()) continue;
    if (held == identity) return true;
  }
  return false;
}

int units_in_order(UnitConnection* (&out)[max_units]) {
  int count = 0;
  for (int i = 0; i < pool_size; ++i) {
    if (table.claimed[i].load(std::memory_order_acquire)) out[count++] = &table.pool[i];
  }
  std::sort(out, out + count,
            [](const UnitConnection* a, const UnitConnection* b) { return a->number < b->number; });
  return count;
}

UnitConnection& lookup_unit(int number) {
  // Once the finish routine has begun (on the console-event thread), no
  // statement may start: the process ends in a moment, and a new connect
  // could empty the result file first.
  if (runtime::exiting()) {
    table.held_at_finish.fetch_add(1);
    while (runtime::exiting()) platform::give_up_time_slice();
    table.held_at_finish.fetch_sub(1);
  }
  UnitConnection* unit = find_unit(number);
  if (unit == nullptr) {
    for (int i = 0; i < pool_size && unit == nullptr; ++i) {
      if (!table.claimed[i].load(std::memory_order_relaxed)) {
        table.pool[i].reset(number);
        table.claimed[i].store(true, std::memory_order_release);
        unit = &table.pool[i];
      }
    }
    if (unit == nullptr) runtime::issue_diagnostic(runtime::code::no_memory);
  }
  // The finish routine may hold the unit while it closes it on the
  // console-event thread; the process ends right after, so wait for that.
  taken_here = unit;  // before it is taken, so that a handler never waits for its own thread
  while (unit->busy.exchange(true, std::memory_order_acq_rel)) platform::give_up_time_slice();
  return *unit;
}

bool taken_by_this_thread(const UnitConnection& unit) {
  return taken_here == &unit;
}

void release_unit(UnitConnection& unit) {
  unit.busy.store(false, std::memory_order_release);
  if (taken_here == &unit) taken_here = nullptr;
}

void discard_connection(UnitConnection& unit) {
  if (!unit.standard_handle && unit.handle != platform::no_handle) {
    platform::close_file(unit.handle);
  }
  unit.release_buffers();
  unit.reset(unit.number);
  release_unit(unit);
}

int statements_held_at_finish() {
  return table.held_at_finish.load();
}

void reset_units() {
  for (int i = 0; i < pool_size; ++i) {
    if (table.claimed[i].load()) table.pool[i].release_buffers();
    table.pool[i].busy.store(false);
    table.claimed[i].store(false);
  }
}

}  // namespace wavebox::textio
