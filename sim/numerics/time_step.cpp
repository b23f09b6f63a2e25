// The forward Euler step: the plain reference sweep, the corner reset, the
// copy back into psi, and the choice among the vector paths by speed.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/processor.h"
#include "runtime/environment.h"
#include "sim/numerics/numerics.h"
#include "sim/numerics/ordered_arithmetic.h"
#include "sim/numerics/simulation_state.h"
#include "sim/numerics/time_step_paths.h"

namespace wavebox::sim {

namespace {

void reset_corners(SimulationState& state, std::int32_t n) {
  state.psi_next(0, 0) = {0.0f, 0.0f};
  state.psi_next(0, n) = {0.0f, 0.0f};
  state.psi_next(n, 0) = {0.0f, 0.0f};
  state.psi_next(n, n) = {0.0f, 0.0f};
}

using Sweep = void (*)(const ComplexGrid&, ComplexGrid&, const step::StepFactors&,
                       const step::Divisor&, step::FormMemory&);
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
    plan.divisor = step::plan_division(plan.factors.s);
    plan.divider = plan.divisor;
    plan.divider.by_reciprocal = false;
    plan.inputs = inputs;
  }
  return plan;
}

// How a vector path divides by s: from the reciprocal where the divisor
// allows it, or always by the divider. Which is faster depends on the
// processor (on some the divider keeps up with the rest of the sweep), so
// both are candidates of the calibration.
enum class Quotient { reciprocal_where_exact, divider };

template <Sweep sweep, CopyRows copy_rows, Quotient quotient>
void advance_vector(SimulationState& state, StepMemory& memory) {
  const std::int32_t n = state.grid_intervals;
  if (n != step::usual_grid_intervals) {
    advance_one_step_plain(state);
    return;
  }
  check_subscript_range(0, n);
  const step::StepPlan& plan = current_plan(state, memory.plan);
  sweep(state.psi, state.psi_next, plan.factors,
        quotient == Quotient::divider ? plan.divider : plan.divisor, memory.form);
  reset_corners(state, n);
  // A copy, never an exchange of the grids: the boundary of psi must become
  // the zeros of psi_next, not keep the initial values.
  copy_rows(state.psi_next, state.psi);
}

// One part (re or im) of the five-point numerator of cell (ix, iy), in the
// order of its formula: the centre subtracted at two places (2 c is exact and
// has one operand that can be a NaN), the neighbours added in between.
double laplacian(const ComplexGrid& psi, std::int32_t ix, std::int32_t iy,
                 float ComplexSingle::*part) {
  using ordered::add;
  const auto at = [&psi, part](std::int32_t x, std::int32_t y) {
    return static_cast<double>(psi.cell[x][y].*part);
  };
  const double two_c = 2.0 * at(ix, iy);
  return add(add(add(at(ix, iy + 1) - two_c, at(ix, iy - 1)), at(ix + 1, iy)) - two_c,
             at(ix - 1, iy));
}

bool always_supported() {
  return true;
}

// The plain sweep as a path: it forms everything anew and keeps nothing.
void advance_plain(SimulationState& state, StepMemory& /*memory*/) {
  advance_one_step_plain(state);
}

#if defined(__x86_64__) || defined(__i386__)
// SSE2 has no fused multiply-add and always divides.
constexpr std::array<StepPath, 6> all_paths = {{
    {"plain", always_supported, advance_plain},
    {"sse2", always_supported,
     advance_vector<step::sweep_sse2, step::copy_rows_sse2, Quotient::divider>},
    {"avx2", platform::processor_has_avx2,
     advance_vector<step::sweep_avx2, step::copy_rows_avx2, Quotient::reciprocal_where_exact>},
    {"avx2_divider", platform::processor_has_avx2,
     advance_vector<step::sweep_avx2, step::copy_rows_avx2, Quotient::divider>},
    {"avx512", platform::processor_has_avx512f,
     advance_vector<step::sweep_avx512, step::copy_rows_avx512, Quotient::reciprocal_where_exact>},
    {"avx512_divider", platform::processor_has_avx512f,
     advance_vector<step::sweep_avx512, step::copy_rows_avx512, Quotient::divider>},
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
// WebAssembly SIMD is in every engine that runs wavebox.wasm at all: the
// module holds its instructions and would not load without them.
constexpr std::array<StepPath, 2> all_paths = {{
    {"plain", always_supported, advance_plain},
    {"simd128", always_supported,
     advance_vector<step::sweep_simd128, step::copy_rows_simd128, Quotient::divider>},
}};
#endif

// Trials of a path: one untimed step (its code is then in the caches, as it
// is for the rest of the run), then steps_per_trial timed ones. Two rounds
// over every supported path first; then only the paths within a quarter of
// the fastest so far go on, for more rounds: the close ones need many short
// samples to part (AVX2 with the divider and AVX-512 lie within a tenth of
// each other on some processors), the far ones none. The least time of each
// path counts (the others are what interruptions and other processes cost).
constexpr int first_rounds = 2;
constexpr int close_rounds = 15;
#if defined(__wasm__)
// A trial of 512 steps lasts some hundred microseconds, long enough for the
// coarse clock of a browser (as much as 100 microseconds a tick) to part the
// two paths.
constexpr int steps_per_trial = 512;
#else
constexpr int steps_per_trial = 16;
#endif

static_assert(all_paths.size() <= TimedStepper::max_paths, "a time for each path");

}  // namespace

void advance_one_step_plain(SimulationState& state) {
  // Every + and * through the ordered helpers: the operand written first in
  // the formula is the first operand of the instruction.
  using ordered::add;
  using ordered::mul;
  const std::int32_t n = state.grid_intervals;
  const ComplexGrid& psi = state.psi;
  ComplexGrid& psi_next = state.psi_next;

  // The sweep over the interior cells 1..n-1 into psi_next, reading only
  // psi. Their neighbours span 0..n; that range is checked once, the cells
  // are then read unchecked.
  check_subscript_range(0, n);
  for (std::int32_t ix = 1; ix < n; ++ix) {
    for (std::int32_t iy = 1; iy < n; ++iy) {
      const double c_re = static_cast<double>(psi.cell[ix][iy].re);
      const double c_im = static_cast<double>(psi.cell[ix][iy].im);

      // q, h and s formed anew for this cell.
      const step::StepFactors f = step::step_factors(state);

      const double lap_re = laplacian(psi, ix, iy, &ComplexSingle::re);
      const double lap_im = laplacian(psi, ix, iy, &ComplexSingle::im);

      const double num_re = mul(lap_re, f.h_re) - mul(lap_im, f.h_im);
      const double num_im = add(mul(lap_im, f.h_re), mul(lap_re, f.h_im));
      psi_next.cell[ix][iy] = {static_cast<float>(c_re - num_re / f.s),
                               static_cast<float>(c_im - num_im / f.s)};
    }
  }

  // The four corners of psi_next set to zero; the sweep never writes the
  // boundary, whose other cells are zero already.
  reset_corners(state, n);

  // psi_next copied into psi, rows and columns 0..n, boundary included.
  check_subscript_range(0, n);
  for (std::int32_t ix = 0; ix <= n; ++ix) {
    for (std::int32_t iy = 0; iy <= n; ++iy) {
      state.psi.cell[ix][iy] = psi_next.cell[ix][iy];
    }
  }
}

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

void TimedStepper::start() {
  started_ = true;
  if (const StepPath* forced = forced_step_path(); forced != nullptr) {
    choose(static_cast<std::size_t>(forced - all_paths.data()));
  }
  for (std::size_t i = 0; i < all_paths.size(); ++i) {
    least_[i] = ~0ull;
    weighed_[i] = all_paths[i].supported();
  }
  path_ = 0;  // the plain path: always supported
}

void TimedStepper::choose(std::size_t path) {
  chosen_path_ = path;
  chosen_ = &all_paths[path];
}

void TimedStepper::weigh(SimulationState& state) {
  if (!started_) {
    start();
    if (chosen_ != nullptr) {
      advance(state);
      return;
    }
  }
  if (step_ == 1) trial_start_ = platform::processor_ticks();  // after the untimed step
  all_paths[path_].advance(state, memory_[path_]);
  if (++step_ <= steps_per_trial) return;
  end_trial(platform::processor_ticks() - trial_start_);
}

void TimedStepper::end_trial(unsigned long long taken) {
  if (taken < least_[path_]) least_[path_] = taken;
  step_ = 0;
  const auto fastest = [this] {
    std::size_t best = 0;
    for (std::size_t i = 1; i < all_paths.size(); ++i) {
      if (least_[i] < least_[best]) best = i;
    }
    return best;
  };
  do {
    if (++path_ < all_paths.size()) continue;
    path_ = 0;
    if (++round_ == first_rounds + close_rounds) {
      choose(fastest());
      return;
    }
    if (round_ == first_rounds) {
      const std::size_t best_path = fastest();
      const unsigned long long best = least_[best_path];
      std::size_t left = 0;
      for (std::size_t i = 0; i < all_paths.size(); ++i) {
        weighed_[i] = weighed_[i] && least_[i] - best <= best / 4;
        if (weighed_[i]) ++left;
      }
      if (left == 1) {  // no other path is close: nothing left to part
        choose(best_path);
        return;
      }
    }
  } while (!weighed_[path_]);
}

}  // namespace wavebox::sim
