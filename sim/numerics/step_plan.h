// What a step path keeps from one of its steps to the next, for speed alone:
// the factors and the plan of the division formed for the run's parameters,
// and which form of the vector sweep served lately.
#pragma once

#include <cstdint>
#include <optional>

namespace wavebox::sim::step {

// The factors that are the same for every cell: the half-step factor h and
// the divisor s of the Laplacian. The plain sweep forms them anew for every
// cell; the vector paths once per step, with the same bits.
struct StepFactors {
  double h_re;
  double h_im;
  double s;
};

// The plan of the division by the divisor s of the Laplacian. Where the processor has fused
// multiply-adds and s passes the check of plan_division, the AVX2, AVX-512
// and NEON sweeps form x / s from the reciprocal (see time_step_paths.h);
// every other path and divisor divides.
struct DivisionPlan {
  double s;
  double reciprocal;   // 1 / s, correctly rounded
  bool by_reciprocal;  // whether the sweeps may use the reciprocal form
};

// The bits the factors are formed from.
struct PlanInputs {
  std::uint64_t time_step_bits = 0;
  std::uint64_t spacing_bits = 0;
  std::uint32_t unit_re_bits = 0;
  std::uint32_t unit_im_bits = 0;
  friend bool operator==(const PlanInputs&, const PlanInputs&) = default;
};

// The factors of the step and the plan of the division, formed once for the
// run's parameters and again only when they change: the same bits as forming
// them at every step, without two divisions at the head of every sweep.
struct StepPlan {
  std::optional<PlanInputs> inputs;
  StepFactors factors{};
  DivisionPlan division{};
  DivisionPlan division_by_divider{};  // the same, never in the reciprocal form
};

// Whether the sweep's last step met a dividend outside the band of the
// reciprocal form (see sweep_choosing_form).
struct FormMemory {
  bool recently_outside = false;
};

}  // namespace wavebox::sim::step

namespace wavebox::sim {

// What one path carries between its steps. Every path gives the same bits
// whatever it holds; a fresh one costs the path a plan on its first step.
struct StepMemory {
  step::StepPlan plan;
  step::FormMemory form;
};

}  // namespace wavebox::sim
