// The run's end: the one claim of it, the finish routine that closes the
// units, the block a diagnostic is built in, and the once-per-run state of
// all of these, which one reset puts back.
#pragma once

#include <cstddef>
#include <optional>

namespace wavebox::runtime {

// How the finish routine closes every unit: the text layer's closer, handed
// to start_run_time, so that the run-time need not know the units. It
// closes every connected unit that is not busy, in ascending unit number.
using UnitCloser = void (*)();

// Proof that the calling thread holds the end of the run. Only a claim
// makes one; the ends that exit the process take one, so that nothing ends
// the run without having claimed it.
class RunEndClaim {
 private:
  RunEndClaim() = default;
  friend class RunEnd;
};

// The run ends once. Its normal end, a severe diagnostic and a console
// event each claim the end before they show anything. The first claim ends
// the run; a thread that comes later waits for the process exit, so that a
// run never shows one end and exits with another's status. A thread that
// holds the claim may claim again (a close that fails inside the finish
// routine ends the run with its own diagnostic).
RunEndClaim claim_run_end();
// The claim, or nothing when another thread holds it (the caller then
// leaves the end to that thread).
std::optional<RunEndClaim> try_claim_run_end();
// Whether a thread other than the caller holds the claim.
bool run_end_claimed_elsewhere();
// Waits for the thread that claimed the end to end the process.
[[noreturn]] void wait_for_run_end();

// The finish routine, on a claimed end: closes the units once per run and
// releases what the run-time holds.
void finish_claimed_run(RunEndClaim claim);
// The finish routine, then the process exit with `status`.
[[noreturn]] void end_run(RunEndClaim claim, int status);
// Claims the end of the run (or waits, when another thread ends it), runs
// the finish routine and returns 0.
int finish_run_time();
// Whether the finish routine has begun: no statement may start then.
bool exiting();

// The size of the block a diagnostic is built in.
inline constexpr std::size_t diagnostic_block_size = 16384;
// Reserves the block at start-up. Returns false when it cannot be had;
// diagnostics then try again when they come.
bool reserve_diagnostic_block();
// The reserved block, taken for one diagnostic, or nullptr.
char* take_reserved_block();
// Gives the block back for the next diagnostic.
void give_back_reserved_block(char* block);

// Whether standard error is yet to have its one look at RTEUNIT0 in this
// run: true the first time only.
bool first_error_stream_look();

// Puts every part of the run's end state back as a run begins: nothing
// claimed, no finish begun, no unit closed, standard error not looked at,
// no block reserved, `close_all_units` the closer. The run-time's start-up
// begins with it; tests that run many statements in one process call it
// between them.
void reset_run_time_state(UnitCloser close_all_units);

}  // namespace wavebox::runtime
