// The table of the step's implementations: the plain sweep and the vector
// paths around their sweeps, and the path WAVEBOX_STEP_PATH forces.
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/processor.h"
#include "runtime/environment.h"
#include "sim/numerics/numerics.h"
#include "sim/numerics/simulation_state.h"
#include "sim/numerics/time_step_paths.h"

namespace wavebox::sim {

namespace {

using Sweep = void (*)(const ComplexGrid&, ComplexGrid&, const step::StepFactors&,
                       const step::DivisionPlan&, step::FormMemory&);
using CopyRows = void (*)(const ComplexGrid&, ComplexGrid&);

// The plan for the state's parameters: `plan` as it is while they stay the
// same, formed anew when they change.
const step::StepPlan& current_plan(const SimulationState& state, step::StepPlan& plan) {
  const step::PlanInputs inputs{std::bit_cast<std::uint64_t>(state.time_step),
                                std::bit_cast<std::uint64_t>(state.spacing_x),
                                std::bit_cast<std::uint32_t>(state.imag_unit.re),
                                std::bit_cast<std::uint32_t>(state.imag_unit.im)};
  if (plan.inputs != inputs) {
    plan.factors = step::step_factors(state);
    plan.division = step::plan_division(plan.factors.s);
    plan.division_by_divider = plan.division;
    plan.division_by_divider.by_reciprocal = false;
    plan.inputs = inputs;
  }
  return plan;
}

// How a vector path divides by s: from the reciprocal where the divisor
// allows it, or always by the divider. Which is faster depends on the
// processor (on some the divider keeps up with the rest of the sweep), so
// both are candidates of the calibration.
enum class Quotient { reciprocal_where_exact, divider };

// The plan of a vector step on the usual grid; nullptr where the grid has
// another size and the plain sweep has taken the step instead.
const step::StepPlan* usual_grid_plan(SimulationState& state, StepMemory& memory) {
  if (state.grid_intervals != step::usual_grid_intervals) {
    advance_one_step_plain(state);
    return nullptr;
  }
  check_subscript_range(0, state.grid_intervals);
  return &current_plan(state, memory.plan);
}

template <Sweep sweep, CopyRows copy_rows, Quotient quotient>
void advance_vector(SimulationState& state, StepMemory& memory) {
  const step::StepPlan* plan = usual_grid_plan(state, memory);
  if (plan == nullptr) return;
  sweep(state.psi, state.psi_next, plan->factors,
        quotient == Quotient::divider ? plan->division_by_divider : plan->division, memory.form);
  step::reset_corners(state.psi_next, state.grid_intervals);
  // A copy, never an exchange of the grids: the boundary of psi must become
  // the zeros of psi_next, not keep the initial values.
  copy_rows(state.psi_next, state.psi);
}

#if defined(__x86_64__) || defined(__i386__)
using SteadySweep = void (*)(const ComplexGrid&, ComplexGrid&, ComplexGrid&,
                             const step::StepFactors&, const step::DivisionPlan&);

// A divider path with its steady sweep: a step whose grids have the boundary
// of every step after a run's first one takes it, any other the path's own
// sweep, corners and copy.
template <Sweep sweep, SteadySweep steady, CopyRows copy_rows>
void advance_steady(SimulationState& state, StepMemory& memory) {
  constexpr std::int32_t usual = step::usual_grid_intervals;
  if (state.grid_intervals != usual || !step::boundary_is_zero<usual>(state.psi) ||
      !step::boundary_is_zero<usual>(state.psi_next)) {
    advance_vector<sweep, copy_rows, Quotient::divider>(state, memory);
    return;
  }
  check_subscript_range(0, usual);
  const step::StepPlan& plan = current_plan(state, memory.plan);
  // The steady sweep's numerator turns the sign of h_im, which only a NaN
  // would show.
  if (std::isnan(plan.factors.h_im)) {
    advance_vector<sweep, copy_rows, Quotient::divider>(state, memory);
    return;
  }
  steady(state.psi, state.psi, state.psi_next, plan.factors, plan.division_by_divider);
}
#endif

bool always_supported() {
  return true;
}

// The plain sweep as a path: it forms everything anew and keeps nothing.
void advance_plain(SimulationState& state, StepMemory& /*memory*/) {
  advance_one_step_plain(state);
}

#if defined(__x86_64__) || defined(__i386__)
// SSE2 has no fused multiply-add and always divides.
constexpr std::array<StepPath, 8> all_paths = {{
    {"plain", always_supported, advance_plain},
    {"sse2", always_supported,
     advance_vector<step::sweep_sse2, step::copy_rows_sse2, Quotient::divider>},
    {"avx2", platform::processor_has_avx2,
     advance_vector<step::sweep_avx2, step::copy_rows_avx2, Quotient::reciprocal_where_exact>},
    {"avx2_divider", platform::processor_has_avx2,
     advance_vector<step::sweep_avx2, step::copy_rows_avx2, Quotient::divider>},
    {"avx2_steady", platform::processor_has_avx2,
     advance_steady<step::sweep_avx2, step::steady_sweep_avx2, step::copy_rows_avx2>},
    {"avx512", platform::processor_has_avx512f,
     advance_vector<step::sweep_avx512, step::copy_rows_avx512, Quotient::reciprocal_where_exact>},
    {"avx512_divider", platform::processor_has_avx512f,
     advance_vector<step::sweep_avx512, step::copy_rows_avx512, Quotient::divider>},
    {"avx512_steady", platform::processor_has_avx512f,
     advance_steady<step::sweep_avx512, step::steady_sweep_avx512, step::copy_rows_avx512>},
}};
#elif defined(__aarch64__)
constexpr std::array<StepPath, 3> all_paths = {{
    {"plain", always_supported, advance_plain},
    {"neon", always_supported,
     advance_vector<step::sweep_neon, step::copy_rows_neon, Quotient::reciprocal_where_exact>},
    {"neon_divider", always_supported,
     advance_vector<step::sweep_neon, step::copy_rows_neon, Quotient::divider>},
}};
#elif defined(__wasm__)
// As advance_vector, but where the sweep wrote both grids the copy is left
// out: psi equals psi_next already.
void advance_simd128(SimulationState& state, StepMemory& memory) {
  const step::StepPlan* plan = usual_grid_plan(state, memory);
  if (plan == nullptr) return;
  const bool both_grids = step::sweep_simd128(state.psi, state.psi_next, plan->factors);
  step::reset_corners(state.psi_next, state.grid_intervals);
  if (!both_grids) step::copy_rows_simd128(state.psi_next, state.psi);
}

// WebAssembly SIMD is in every engine that runs wavebox.wasm at all: the
// module holds its instructions and would not load without them.
constexpr std::array<StepPath, 2> all_paths = {{
    {"plain", always_supported, advance_plain},
    {"simd128", always_supported, advance_simd128},
}};
#endif

static_assert(all_paths.size() <= TimedStepper::max_paths, "a time for each path");

}  // namespace

std::span<const StepPath> step_paths() {
  return all_paths;
}

const StepPath* forced_step_path() {
  const char* name = runtime::step_path_variable();
  if (name == nullptr) return nullptr;
  for (const StepPath& path : all_paths) {
    if (std::strcmp(path.name, name) == 0 && path.supported()) return &path;
  }
  return nullptr;  // unknown or unsupported: chosen by speed, without a word
}

}  // namespace wavebox::sim
