// The array-bounds exception of the subscript checks.
#include "runtime/exceptions.h"

#include "runtime/diagnostics.h"

namespace wavebox::runtime {

void raise_array_bounds_exceeded() {
  issue_diagnostic(code::array_bounds_exceeded, 0);
  __builtin_unreachable();
}

}  // namespace wavebox::runtime
