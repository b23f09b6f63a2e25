// The run's end state, its claim and the finish routine.
#include "runtime/termination.h"

#include <atomic>

#include "platform/platform.h"
#include "platform/signals.h"
#include "runtime/exception_context.h"

namespace wavebox::runtime {

// Every once-per-run fact of the run's end, in one place, so that one reset
// reaches them all. The only maker of claims.
class RunEnd {
 public:
  std::atomic<UnitCloser> closer{nullptr};
  std::atomic<bool> claimed{false};
  std::atomic<bool> finishing{false};
  std::atomic<bool> units_closed{false};
  std::atomic<bool> error_stream_looked_at{false};
  // Reserved at start-up, so that reporting a processor exception
  // allocates nothing.
  std::atomic<char*> reserved_block{nullptr};

  static RunEndClaim make_claim() { return {}; }
};

namespace {

constinit RunEnd run_end;
thread_local bool this_thread_ends_run = false;
// A console signal's handler is not the code of the thread it interrupts,
// which may hold the claim itself: it claims for itself.
thread_local bool signal_handler_ends_run = false;

}  // namespace

std::optional<RunEndClaim> try_claim_run_end() {
  bool& mine =
      platform::in_console_signal_handler() ? signal_handler_ends_run : this_thread_ends_run;
  if (mine) return RunEnd::make_claim();
  if (run_end.claimed.exchange(true)) return std::nullopt;
  mine = true;
  return RunEnd::make_claim();
}

RunEndClaim claim_run_end() {
  const std::optional<RunEndClaim> claim = try_claim_run_end();
  if (!claim) wait_for_run_end();
  return *claim;
}

bool run_end_claimed_elsewhere() {
  return !this_thread_ends_run && !signal_handler_ends_run && run_end.claimed.load();
}

void wait_for_run_end() {
  for (;;) platform::wait_for_exit();
}

void finish_claimed_run(RunEndClaim /*claim*/) {
  run_end.finishing.store(true);
  // Units are closed once per run: a close that raises a severe diagnostic
  // comes back here and must find the work done.
  const UnitCloser closer = run_end.closer.load();
  if (closer != nullptr && !run_end.units_closed.exchange(true)) closer();
  // From a signal handler nothing is freed: the signal may have come from
  // inside the allocator, and the process ends right after.
  if (!ending_in_signal_context()) {
    release_exception_context();
    if (char* block = run_end.reserved_block.exchange(nullptr)) platform::release(block);
  }
}

void end_run(RunEndClaim claim, int status) {
  finish_claimed_run(claim);
  platform::exit_process(status);
}

int finish_run_time() {
  finish_claimed_run(claim_run_end());
  return 0;
}

bool exiting() {
  return run_end.finishing.load();
}

bool reserve_diagnostic_block() {
  if (run_end.reserved_block.load() != nullptr) return true;
  void* memory = platform::allocate(diagnostic_block_size);
  if (memory == nullptr) return false;
  run_end.reserved_block.store(static_cast<char*>(memory));
  return true;
}

char* take_reserved_block() {
  return run_end.reserved_block.exchange(nullptr);
}

void give_back_reserved_block(char* block) {
  run_end.reserved_block.store(block);
}

bool first_error_stream_look() {
  return !run_end.error_stream_looked_at.exchange(true);
}

void reset_run_time_state(UnitCloser close_all_units) {
  run_end.closer.store(close_all_units);
  run_end.claimed.store(false);
  this_thread_ends_run = false;
  signal_handler_ends_run = false;
  run_end.finishing.store(false);
  run_end.units_closed.store(false);
  run_end.error_stream_looked_at.store(false);
  if (char* block = run_end.reserved_block.exchange(nullptr)) platform::release(block);
}

}  // namespace wavebox::runtime
