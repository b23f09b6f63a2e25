// Standard error sent to the file that RTEUNIT0 names.
#pragma once

namespace wavebox::runtime {

// On the first diagnostic or platform line of the run, sends standard error
// to RTEUNIT0's file when one is named; later calls do nothing.
void redirect_error_stream_once();

}  // namespace wavebox::runtime
