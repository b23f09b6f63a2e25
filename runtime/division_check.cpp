// The division check, on values the compiler cannot fold.
#include "runtime/division_check.h"

#include "runtime/diagnostics.h"
#include "runtime/environment.h"

namespace wavebox::runtime {
namespace {

double processor_divide(double dividend, double divisor) {
  volatile double x = dividend;
  volatile double y = divisor;
  return x / y;
}

DivideFunction divide = processor_divide;

}  // namespace

void set_division_for_check(DivideFunction replacement) {
  divide = replacement != nullptr ? replacement : processor_divide;
}

void check_division_flaw() {
  volatile double x = 4195835.0;
  volatile double y = 3145727.0;
  const double remainder = x - divide(x, y) * y;
  if (remainder == 0.0) return;
  if (env_flag("RTE_RUN_FLAWED_PENTIUM")) return;
  issue_diagnostic(code::division_flaw);
}

}  // namespace wavebox::runtime
