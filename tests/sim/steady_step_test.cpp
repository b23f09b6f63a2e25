// The steady forms of the wide x86 paths: the steps after a run's first one,
// swept into both grids at once, against the plain sweep bit for bit, and
// the hand-over to the full step wherever a boundary cell is not (+0, +0).
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/processor.h"
#include "sim/numerics/numerics.h"
#include "sim/numerics/simulation_state.h"
#include "sim/numerics/time_step_paths.h"
#include "tests/sim/sim_test_support.h"

namespace wavebox::sim {
namespace {

#if defined(__x86_64__) || defined(__i386__)

using testing::last_index;
using testing::same_bits;

// The step path of that name in the table, or null.
const StepPath* path_named(const std::string& name) {
  for (const StepPath& path : step_paths()) {
    if (name == path.name) return &path;
  }
  return nullptr;
}

// Singles of every kind from a seed: any bit pattern (NaNs of both kinds,
// infinities, subnormals, zeros of both signs) or, for `ordinary`, values
// between 2^-8 and 2^8 of either sign.
class Singles {
 public:
  explicit Singles(std::uint64_t seed) : draw_(seed) {}

  float next(bool ordinary) {
    const std::uint64_t r = draw_();
    const auto low = static_cast<std::uint32_t>(r);
    if (!ordinary && (r >> 60) < 6) return std::bit_cast<float>(low);                 // any pattern
    if (!ordinary && (r >> 60) == 6) return std::bit_cast<float>(low & 0x80000000u);  // a zero
    const std::uint32_t sign = low & 0x80000000u;
    return std::bit_cast<float>(sign | ((119u + ((low >> 23) & 15u)) << 23) | (low & 0x007FFFFFu));
  }

 private:
  testing::SplitMix64 draw_;
};

// The factors of the run, and ones whose half-step has a real part too.
struct Factors {
  ComplexSingle imag_unit;
  double time_step;
  double spacing_x;
};
const Factors run_factors{{0.0f, 1.0f}, 7.073552829466919e-06, 0.1};
const Factors tilted_factors{{0.6f, 0.8f}, 0.001, 0.37};
// A half-step whose imaginary part alone is a NaN (an infinite time step
// times the unit's zero part; the steady numerator turns that part's sign),
// and one that overflows.
const Factors nan_factors{{1.0f, 0.0f}, std::numeric_limits<double>::infinity(), 0.37};
const Factors huge_factors{{0.6f, -0.8f}, 1e300, 1e-10};

// A state as a step leaves it: the interior cells of psi filled from the
// seed, psi_next equal to psi, every other cell (+0, +0).
std::unique_ptr<SimulationState> steady_state(std::uint64_t seed, bool ordinary,
                                              const Factors& factors) {
  auto state = testing::zeroed_state();
  Singles singles(seed);
  for (int ix = 1; ix < last_index; ++ix) {
    for (int iy = 1; iy < last_index; ++iy) {
      const float re = singles.next(ordinary);
      state->psi.cell[ix][iy] = {re, singles.next(ordinary)};
    }
  }
  state->psi_next = state->psi;
  state->grid_intervals = last_index;
  state->imag_unit = factors.imag_unit;
  state->time_step = factors.time_step;
  state->spacing_x = factors.spacing_x;
  return state;
}

const char* const steady_paths[] = {"avx2_steady", "avx512_steady"};

struct Filling {
  std::uint64_t seed;
  bool ordinary;
  const Factors* factors;
};

using SteadySteps = ::testing::TestWithParam<std::tuple<const char*, Filling>>;

TEST_P(SteadySteps, GiveThePlainSweepsBitsStepAfterStep) {
  const auto& [name, filling] = GetParam();
  const StepPath* path = path_named(name);
  ASSERT_NE(path, nullptr) << name << " is not in the table of step paths";
  if (!path->supported()) GTEST_SKIP() << name << " is not supported by this processor";
  auto expected = steady_state(filling.seed, filling.ordinary, *filling.factors);
  auto actual = steady_state(filling.seed, filling.ordinary, *filling.factors);
  StepMemory memory;
  for (int step = 0; step < 4; ++step) {
    advance_one_step_plain(*expected);
    path->advance(*actual, memory);
    ASSERT_TRUE(same_bits(*expected, *actual)) << "after step " << step + 1;
  }
}

std::vector<Filling> fillings() {
  std::vector<Filling> all;
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    all.push_back({seed, false, &run_factors});
    all.push_back({seed, true, &run_factors});
    all.push_back({seed, seed % 2 == 0, &tilted_factors});
  }
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    all.push_back({seed, true, &nan_factors});
    all.push_back({seed, false, &huge_factors});
  }
  return all;
}

std::string steady_name(const ::testing::TestParamInfo<std::tuple<const char*, Filling>>& info) {
  const auto& [name, filling] = info.param;
  const Factors* f = filling.factors;
  const char* factors = f == &run_factors      ? "_run"
                        : f == &tilted_factors ? "_tilted"
                        : f == &nan_factors    ? "_nan_h"
                                               : "_huge_h";
  return std::string(name) + factors + (filling.ordinary ? "_ordinary_" : "_mixed_") +
         std::to_string(filling.seed);
}

INSTANTIATE_TEST_SUITE_P(Fillings, SteadySteps,
                         ::testing::Combine(::testing::ValuesIn(steady_paths),
                                            ::testing::ValuesIn(fillings())),
                         steady_name);

// One boundary cell that is not (+0, +0): in psi, the sweep would read it or
// the copy overwrite it; in psi_next, the copy would carry it into psi (or
// the corners reset it first).
struct Spoiler {
  const char* name;
  bool in_psi;  // else in psi_next
  int ix;
  int iy;
  ComplexSingle value;
};

const Spoiler spoilers[] = {
    {"psi_minus_zero_west_row", true, 0, 5, {-0.0f, 0.0f}},
    {"psi_subnormal_north_column", true, 5, last_index, {0.0f, 1e-45f}},
    {"psi_minus_zero_south_column", true, 3, 0, {0.0f, -0.0f}},
    {"psi_one_east_row", true, last_index, 9, {1.0f, 0.0f}},
    {"psi_nan_corner", true, 0, 0, {std::bit_cast<float>(0x7FC00001u), 0.0f}},
    {"psi_next_one_east_row", false, last_index, 3, {1.0f, 0.0f}},
    {"psi_next_minus_zero_south_column", false, 7, 0, {-0.0f, 0.0f}},
    {"psi_next_one_corner", false, last_index, last_index, {1.0f, 2.0f}},
};

using SpoiledBoundary = ::testing::TestWithParam<std::tuple<const char*, Spoiler>>;

TEST_P(SpoiledBoundary, TakesTheFullStepWithThePlainSweepsBits) {
  const auto& [name, spoiler] = GetParam();
  const StepPath* path = path_named(name);
  ASSERT_NE(path, nullptr) << name << " is not in the table of step paths";
  if (!path->supported()) GTEST_SKIP() << name << " is not supported by this processor";
  auto expected = steady_state(7, true, run_factors);
  auto actual = steady_state(7, true, run_factors);
  for (SimulationState* state : {expected.get(), actual.get()}) {
    (spoiler.in_psi ? state->psi : state->psi_next).cell[spoiler.ix][spoiler.iy] = spoiler.value;
  }
  StepMemory memory;
  for (int step = 0; step < 2; ++step) {
    advance_one_step_plain(*expected);
    path->advance(*actual, memory);
    ASSERT_TRUE(same_bits(*expected, *actual)) << "after step " << step + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Spoilers, SpoiledBoundary,
    ::testing::Combine(::testing::ValuesIn(steady_paths), ::testing::ValuesIn(spoilers)),
    [](const ::testing::TestParamInfo<std::tuple<const char*, Spoiler>>& param_info) {
      return std::string(std::get<0>(param_info.param)) + "_" + std::get<1>(param_info.param).name;
    });

// The steady sweep from a grid of its own (as the benchmark of its floor
// runs it): the interior cells of both grids it writes are the plain
// sweep's, every other cell of them is left as it was.
struct SteadySweep {
  const char* name;
  bool (*supported)();
  void (*sweep)(const ComplexGrid&, ComplexGrid&, ComplexGrid&, const step::StepFactors&,
                const step::DivisionPlan&);
};

const SteadySweep steady_sweeps[] = {
    {"avx2", platform::processor_has_avx2, step::steady_sweep_avx2},
    {"avx512", platform::processor_has_avx512f, step::steady_sweep_avx512},
};

using SteadySweepFromAnotherGrid = ::testing::TestWithParam<SteadySweep>;

TEST_P(SteadySweepFromAnotherGrid, WritesTheInteriorOfBothGridsAndNothingElse) {
  const SteadySweep& form = GetParam();
  if (!form.supported()) GTEST_SKIP() << form.name << " is not supported by this processor";
  auto expected = steady_state(3, false, tilted_factors);
  const auto from = std::make_unique<ComplexGrid>(expected->psi);
  advance_one_step_plain(*expected);

  const ComplexSingle sentinel{std::bit_cast<float>(0x7FA5A5A5u), -3.0f};
  auto written = testing::zeroed_state();
  for (auto& row : written->psi.cell) {
    for (auto& cell : row) cell = sentinel;
  }
  written->psi_next = written->psi;
  const step::StepFactors factors = step::step_factors(*expected);
  step::DivisionPlan division = step::plan_division(factors.s);
  division.by_reciprocal = false;
  form.sweep(*from, written->psi, written->psi_next, factors, division);

  for (int ix = 0; ix <= N_MAX; ++ix) {
    for (int iy = 0; iy <= N_MAX; ++iy) {
      const bool interior = ix >= 1 && ix < last_index && iy >= 1 && iy < last_index;
      const ComplexSingle want = interior ? expected->psi_next.cell[ix][iy] : sentinel;
      for (const ComplexGrid* grid : {&written->psi, &written->psi_next}) {
        const ComplexSingle got = grid->cell[ix][iy];
        ASSERT_TRUE(testing::bits(got.re) == testing::bits(want.re) &&
                    testing::bits(got.im) == testing::bits(want.im))
            << (grid == &written->psi ? "psi(" : "psi_next(") << ix << ", " << iy << ")";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, SteadySweepFromAnotherGrid, ::testing::ValuesIn(steady_sweeps),
                         [](const ::testing::TestParamInfo<SteadySweep>& param_info) {
                           return std::string(param_info.param.name);
                         });

#endif  // x86

}  // namespace
}  // namespace wavebox::sim
