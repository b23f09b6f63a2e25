// What a running child is doing, as the kernel shows it in /proc: whether
// its main thread sleeps in a wait for input or for room to write.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <vector>

namespace wavebox::testing {

// The system calls in which a process waits for input: reads, and the
// polls that a read of a non-blocking descriptor waits in.
const std::vector<long>& input_waits();
// Those in which it waits for room to write: writes and the polls.
const std::vector<long>& output_waits();

// Waits until the main thread of `pid` sleeps in one of `calls` (its
// /proc/PID/syscall; where the kernel does not show that, in anything), and
// fails when the process ends first or never does so within a minute. The
// kernel sends no event for it: the state is read every millisecond.
::testing::AssertionResult wait_until_sleeping_in(pid_t pid, const std::vector<long>& calls);

}  // namespace wavebox::testing
