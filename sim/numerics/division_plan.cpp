// The plan of the division by the run's divisor: its reciprocal, and whether
// the vector sweeps may form the quotient from it (see DivisionPlan in step_plan.h).
#include <cmath>

#include "platform/processor.h"
#include "sim/numerics/time_step_paths.h"

namespace wavebox::sim::step {
namespace {

// 1 - s r with one rounding. Called only where the processor has the fused
// multiply-add; on x86 this function alone is compiled for it, as the rest
// of the file runs on every processor.
#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("fma")]]
#endif
double
reciprocal_residual(double s, double r) {
  return __builtin_fma(-s, r, 1.0);
}

}  // namespace

DivisionPlan plan_division(double s) {
  DivisionPlan d{s, 1.0 / s, false};
  const double magnitude = std::fabs(s);
  if (!platform::processor_has_fma() || !(magnitude >= reciprocal_divisor_low) ||
      !(magnitude <= reciprocal_divisor_high)) {
    return d;
  }
  d.by_reciprocal = std::fabs(reciprocal_residual(s, d.reciprocal)) < 0x1p-54;
  return d;
}

}  // namespace wavebox::sim::step
