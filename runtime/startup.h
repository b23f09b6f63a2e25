// Start-up of the run-time, before the run driver's first statement.
#pragma once

#include "runtime/termination.h"

namespace wavebox::runtime {

// Prepares the process for the run, with the text layer's closer for the
// units at the run's end. Does its work once; a second call returns at once.
void start_run_time(UnitCloser close_all_units);

// A write to a pipe whose reader has gone, or beyond the file-size limit,
// fails as a write does instead of ending the process. The first thing a
// run does, and what `--help` and `--version` do before they answer.
void ignore_write_signals();

}  // namespace wavebox::runtime
