// Processor exceptions raised by wavebox's own checks.
#pragma once

namespace wavebox::runtime {

// A subscript left its declared range: ends the run with diagnostic 161.
[[noreturn]] void raise_array_bounds_exceeded();

}  // namespace wavebox::runtime
