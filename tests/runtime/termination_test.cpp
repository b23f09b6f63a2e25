// The run's end state: the closer the last reset handed over, one close of
// the units per run, the reserved block and the claim between threads.
#include "runtime/termination.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "runtime/diagnostics.h"
#include "tests/support/fake_platform.h"

namespace wavebox::testing {
namespace {

// The closers take no arguments, so their calls are counted at namespace scope. The counts carry
// over from one test to the next, and a test that reads one zeroes it first.
int first_closer_calls = 0;
int second_closer_calls = 0;
void first_closer() {
  ++first_closer_calls;
}
void second_closer() {
  ++second_closer_calls;
}

TEST(RunEndState, TheFinishRoutineClosesOncePerRunThroughTheLastResetsCloser) {
  FakePlatform fake;
  first_closer_calls = second_closer_calls = 0;
  runtime::reset_run_time_state(first_closer);
  EXPECT_FALSE(runtime::exiting());
  EXPECT_EQ(runtime::finish_run_time(), 0);
  EXPECT_TRUE(runtime::exiting());
  EXPECT_EQ(runtime::finish_run_time(), 0);  // the holder of the claim comes again
  EXPECT_EQ(first_closer_calls, 1);

  // A second reset starts a new run: exiting() is false again and the closer is replaced, so the
  // first count stays at 1 while the second goes from 0 to 1.
  runtime::reset_run_time_state(second_closer);
  EXPECT_FALSE(runtime::exiting());
  runtime::finish_run_time();
  EXPECT_EQ(first_closer_calls, 1);
  EXPECT_EQ(second_closer_calls, 1);
}

TEST(RunEndState, ASevereDiagnosticEndsTheRunThroughTheCloserWithItsNumber) {
  FakePlatform fake;
  first_closer_calls = 0;
  runtime::reset_run_time_state(first_closer);
  EXPECT_EQ(exit_status_of([] { runtime::issue_diagnostic(runtime::code::no_memory); }), 41);
  // The test never calls finish_run_time() itself, so this one call came from the diagnostic's own
  // way out.
  EXPECT_EQ(first_closer_calls, 1);
  EXPECT_EQ(fake.errors, "runmsg: severe (41): insufficient virtual memory\r\r\n");
}

TEST(RunEndState, TheResetLetsTheReservedBlockGo) {
  FakePlatform fake;
  ASSERT_TRUE(runtime::reserve_diagnostic_block());
  char* block = runtime::take_reserved_block();
  ASSERT_NE(block, nullptr);
  // Given back before the reset; otherwise the null below could merely mean that the block was
  // still taken.
  runtime::give_back_reserved_block(block);
  runtime::reset_run_time_state(nullptr);
  EXPECT_EQ(runtime::take_reserved_block(), nullptr);
}

TEST(RunEndState, AClaimHeldByOneThreadIsRefusedToAnotherUntilTheReset) {
  FakePlatform fake;
  static_cast<void>(runtime::claim_run_end());
  EXPECT_FALSE(runtime::run_end_claimed_elsewhere());
  bool refused = false;
  bool seen_elsewhere = false;
  // Joined at once, so the locals captured by reference outlive the thread and its writes are
  // visible to the checks below.
  std::thread([&] {
    refused = !runtime::try_claim_run_end().has_value();
    seen_elsewhere = runtime::run_end_claimed_elsewhere();
  }).join();
  EXPECT_TRUE(refused);
  EXPECT_TRUE(seen_elsewhere);

  runtime::reset_run_time_state(nullptr);
  bool claimed = false;
  std::thread([&] { claimed = runtime::try_claim_run_end().has_value(); }).join();
  EXPECT_TRUE(claimed);
  // The claiming thread has already finished, yet its claim still stands and now refuses this one.
  EXPECT_FALSE(runtime::try_claim_run_end().has_value());
}

}  // namespace
}  // namespace wavebox::testing
