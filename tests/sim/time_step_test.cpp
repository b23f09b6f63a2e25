// The forward Euler step: what one step and a whole run give, and that every
// implementation of the step gives the plain sweep's bits.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "sim/numerics/numerics.h"
#include "sim/numerics/simulation_state.h"
#include "tests/sim/sim_test_support.h"

namespace wavebox::sim {
namespace {

using testing::advance_one_step;
using testing::bits;
using testing::fast_paths;
using testing::initial_state;
using testing::last_index;
using testing::path_name;
using testing::run_all_steps;
using testing::same_bits;

const StepPath& plain_path() {
  return step_paths()[0];
}

// Whole runs are shared between tests: one per level and path.
const SimulationState& finished_run(std::int32_t level, const StepPath& path) {
  static std::map<std::pair<std::string, std::int32_t>, std::unique_ptr<SimulationState>> runs;
  auto& run = runs[{path.name, level}];
  if (!run) {
    run = initial_state(level);
    run_all_steps(*run, path);
  }
  return *run;
}

// A whole run as the program makes it: its first steps shared among the
// paths while they are weighed, the rest on the fastest. One per level.
const SimulationState& program_run(std::int32_t level) {
  static std::map<std::int32_t, std::unique_ptr<SimulationState>> runs;
  auto& run = runs[level];
  if (!run) {
    run = initial_state(level);
    TimedStepper stepper;
    const std::int32_t passes = run->step_count;
    for (std::int32_t pass = 0; pass < passes; ++pass) stepper.advance(*run);
  }
  return *run;
}

bool on_boundary(int ix, int iy) {
  return ix == 0 || iy == 0 || ix == last_index || iy == last_index;
}

TEST(OneStep, LevelOneKeepsRealPartsAndTurnsTheImaginaryPartsNegative) {
  const auto before = initial_state(1);
  auto state = initial_state(1);
  advance_one_step(*state);
  for (int ix = 0; ix <= last_index; ++ix) {
    for (int iy = 0; iy <= last_index; ++iy) {
      const ComplexSingle cell = state->psi(ix, iy);
      if (on_boundary(ix, iy)) {
        EXPECT_EQ(cell.re, 0.0f) << ix << ", " << iy;
        EXPECT_EQ(cell.im, 0.0f) << ix << ", " << iy;
      } else {
        EXPECT_EQ(bits(cell.re), bits(before->psi(ix, iy).re)) << ix << ", " << iy;
        EXPECT_LT(cell.im, 0.0f) << ix << ", " << iy;
      }
    }
  }
  EXPECT_EQ(bits(state->psi(5, 5).im), bits(-6.92408721e-05f));
  // The boundary at index 10 held small non-zero values before the step.
  EXPECT_NE(before->psi(10, 5).re, 0.0f);
}

TEST(OneStep, LeavesPsiEqualToPsiNext) {
  auto state = initial_state(3);
  advance_one_step(*state);
  for (int ix = 0; ix <= last_index; ++ix) {
    for (int iy = 0; iy <= last_index; ++iy) {
      EXPECT_EQ(bits(state->psi(ix, iy).re), bits(state->psi_next(ix, iy).re));
      EXPECT_EQ(bits(state->psi(ix, iy).im), bits(state->psi_next(ix, iy).im));
    }
  }
}

TEST(WholeRun, LevelOneEndsAtTheExpectedSinglesWithAZeroBoundary) {
  const SimulationState& state = program_run(1);
  EXPECT_EQ(bits(state.psi(5, 5).re), bits(0.998887539f)) << state.psi(5, 5).re;
  EXPECT_EQ(bits(state.psi(1, 1).re), bits(0.095386222f)) << state.psi(1, 1).re;
  EXPECT_NEAR(state.psi(5, 5).im, 0.05150, 0.000005);
  for (int ix = 0; ix <= last_index; ++ix) {
    for (int iy = 0; iy <= last_index; ++iy) {
      if (!on_boundary(ix, iy)) continue;
      EXPECT_EQ(state.psi(ix, iy).re, 0.0f) << ix << ", " << iy;
      EXPECT_EQ(state.psi(ix, iy).im, 0.0f) << ix << ", " << iy;
    }
  }
}

class SymmetricRun : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(SymmetricRun, EndsWithAGridEqualToItsTranspose) {
  const SimulationState& state = program_run(GetParam());
  for (int ix = 0; ix <= last_index; ++ix) {
    for (int iy = 0; iy <= last_index; ++iy) {
      EXPECT_EQ(bits(state.psi(ix, iy).re), bits(state.psi(iy, ix).re)) << ix << ", " << iy;
      EXPECT_EQ(bits(state.psi(ix, iy).im), bits(state.psi(iy, ix).im)) << ix << ", " << iy;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, SymmetricRun, ::testing::Values(1, 2));

TEST(WholeRun, LevelMinusOneEndsAsLevelOne) {
  // Both parts of every cell, bit for bit.
  EXPECT_TRUE(same_bits(program_run(1), program_run(-1)));
}

// The cells above the grid are cleared by nobody: they stay as the run's
// state starts, zero, from the first step to the last.
TEST(WholeRun, EveryCellAboveTheGridStaysZero) {
  const SimulationState& state = program_run(3);
  for (int ix = 0; ix <= N_MAX; ++ix) {
    for (int iy = 0; iy <= N_MAX; ++iy) {
      if (ix <= last_index && iy <= last_index) continue;
      for (const ComplexGrid* grid : {&state.psi, &state.psi_next}) {
        ASSERT_EQ(bits(grid->cell[ix][iy].re), 0u) << ix << ", " << iy;
        ASSERT_EQ(bits(grid->cell[ix][iy].im), 0u) << ix << ", " << iy;
      }
    }
  }
}

TEST(WholeRun, LevelZeroFillsTheInteriorWithNaN) {
  const SimulationState& state = program_run(0);
  for (int ix = 0; ix <= last_index; ++ix) {
    for (int iy = 0; iy <= last_index; ++iy) {
      const ComplexSingle cell = state.psi(ix, iy);
      if (on_boundary(ix, iy)) {
        EXPECT_EQ(cell.re, 0.0f) << ix << ", " << iy;
        EXPECT_EQ(cell.im, 0.0f) << ix << ", " << iy;
      } else {
        EXPECT_TRUE(std::isnan(cell.re)) << ix << ", " << iy;
        EXPECT_TRUE(std::isnan(cell.im)) << ix << ", " << iy;
      }
    }
  }
}

TEST(StepPaths, ThePlainSweepComesFirst) {
  ASSERT_GE(step_paths().size(), 2u);
  EXPECT_EQ(std::string(step_paths()[0].name), "plain");
  EXPECT_TRUE(step_paths()[0].supported());
}

// ---- The choice of the path ----

// Sets or clears an environment variable for the choice below.
void set_step_path_variable(const char* value) {
#ifdef _WIN32
  _putenv_s("WAVEBOX_STEP_PATH", value == nullptr ? "" : value);
#else
  if (value == nullptr) {
    unsetenv("WAVEBOX_STEP_PATH");
  } else {
    setenv("WAVEBOX_STEP_PATH", value, 1);
  }
#endif
}

class StepPathVariable : public ::testing::Test {
 protected:
  void SetUp() override { set_step_path_variable(nullptr); }
  void TearDown() override { set_step_path_variable(nullptr); }
};

// The steps a stepper takes before it has chosen, at most `limit`.
int steps_to_choose(TimedStepper& stepper, SimulationState& state, int limit) {
  int steps = 0;
  while (stepper.chosen() == nullptr && steps < limit) {
    stepper.advance(state);
    ++steps;
  }
  return steps;
}

TEST_F(StepPathVariable, ForcesEverySupportedPathFromTheFirstStep) {
  for (const StepPath& path : step_paths()) {
    if (!path.supported()) continue;
    set_step_path_variable(path.name);
    EXPECT_EQ(forced_step_path(), &path) << path.name;
    auto state = initial_state(1);
    TimedStepper stepper;
    stepper.advance(*state);
    ASSERT_NE(stepper.chosen(), nullptr) << path.name;
    EXPECT_EQ(std::string(stepper.chosen()->name), path.name);
  }
}

TEST_F(StepPathVariable, AnUnknownOrUnsupportedNameLeavesTheChoiceToSpeed) {
  std::vector<std::string> names = {"avx1024", "", "AVX2", "plain "};
  for (const StepPath& path : step_paths()) {
    if (!path.supported()) names.emplace_back(path.name);
  }
  for (const std::string& name : names) {
    set_step_path_variable(name.c_str());
    EXPECT_EQ(forced_step_path(), nullptr) << name;
    auto state = initial_state(1);
    TimedStepper stepper;
    stepper.advance(*state);
    EXPECT_EQ(stepper.chosen(), nullptr) << name << ": weighing, not forced";
  }
}

// A few hundred steps of the 90000, two thousand at the very most (every
// path of the processor close to the fastest, all 14 rounds).
TEST_F(StepPathVariable, TheWeighingEndsEarlyInTheRunOnASupportedPath) {
  for (const std::int32_t level : {1, 0}) {
    auto state = initial_state(level);
    TimedStepper stepper;
    const int steps = steps_to_choose(stepper, *state, 2000);
    ASSERT_NE(stepper.chosen(), nullptr) << "level " << level << ", " << steps << " steps";
    EXPECT_TRUE(stepper.chosen()->supported()) << stepper.chosen()->name;
  }
}

TEST_F(StepPathVariable, WeighingInsideTheRunLeavesThePlainSweepsBits) {
  // Level 0's not-a-number cells too: whichever path takes a step, the
  // state is the one the plain sweep gives.
  for (const std::int32_t level : {1, 0, -5}) {
    EXPECT_TRUE(same_bits(finished_run(level, plain_path()), program_run(level)))
        << "level " << level;
  }
}

// A run's stepper weighs the paths from its own first step, whatever the
// process stepped before, and settles on a supported one with the plain
// sweep's bits. Run twice in one process, each time sees the same.
class StepPathChoice : public StepPathVariable {};

TEST_F(StepPathChoice, AdvanceOneStepSettlesOnASupportedPath) {
  for (int run = 0; run < 2; ++run) {
    auto state = initial_state(1);
    auto plain = initial_state(1);
    TimedStepper stepper;
    stepper.advance(*state);
    advance_one_step_plain(*plain);
    EXPECT_EQ(stepper.chosen(), nullptr) << "run " << run << ": its first step weighs";
    int steps = 1;
    for (; steps < 2000 && stepper.chosen() == nullptr; ++steps) {
      stepper.advance(*state);
      advance_one_step_plain(*plain);
    }
    ASSERT_NE(stepper.chosen(), nullptr) << "run " << run << ", " << steps << " steps";
    EXPECT_TRUE(stepper.chosen()->supported()) << stepper.chosen()->name;
    EXPECT_TRUE(same_bits(*plain, *state)) << "run " << run << ", " << steps << " steps";
  }
}

// ---- Every path against the plain sweep ----

using WholeRunOnPath = testing::StepPathTest<std::tuple<const StepPath*, std::int32_t>>;

TEST_P(WholeRunOnPath, GivesThePlainSweepsBits) {
  const std::int32_t level = std::get<1>(GetParam());
  EXPECT_TRUE(same_bits(finished_run(level, plain_path()), finished_run(level, path())));
}

std::string level_name(std::int32_t level) {
  return level < 0 ? "minus_" + std::to_string(-std::int64_t{level}) : std::to_string(level);
}

std::string whole_run_name(
    const ::testing::TestParamInfo<std::tuple<const StepPath*, std::int32_t>>& param_info) {
  return std::string(std::get<0>(param_info.param)->name) + "_level_" +
         level_name(std::get<1>(param_info.param));
}

INSTANTIATE_TEST_SUITE_P(
    Levels, WholeRunOnPath,
    ::testing::Combine(::testing::ValuesIn(fast_paths()),
                       ::testing::Values(1, 2, 3, 7, 100, -5, 0, 46341,
                                         std::numeric_limits<std::int32_t>::max(),
                                         std::numeric_limits<std::int32_t>::min())),
    whole_run_name);

// Random levels, the same on every run: half of them small, where a whole
// run moves every cell and a wrong one shows, half from the whole range.
// Under an emulator each run costs a hundred times as much: there a few.
std::vector<std::int32_t> random_levels() {
  std::mt19937 generator(20270103);
  std::uniform_int_distribution<std::int32_t> small(-200, 200);
  std::uniform_int_distribution<std::int32_t> any(std::numeric_limits<std::int32_t>::min(),
                                                  std::numeric_limits<std::int32_t>::max());
  std::vector<std::int32_t> levels;
  for (int k = 0; k < WAVEBOX_RANDOM_WHOLE_RUNS; ++k)
    levels.push_back(k % 2 == 0 ? small(generator) : any(generator));
  return levels;
}

// One test for every path, so that each level's plain run is made once.
TEST(RandomLevels, GiveThePlainSweepsBitsOnEveryPath) {
  for (const std::int32_t level : random_levels()) {
    const auto plain = initial_state(level);
    run_all_steps(*plain, plain_path());
    for (const StepPath& path : step_paths()) {
      if (&path == &plain_path() || !path.supported()) continue;
      const auto other = initial_state(level);
      run_all_steps(*other, path);
      ASSERT_TRUE(same_bits(*plain, *other)) << path.name << ", level " << level;
    }
  }
}

// A deterministic mixture of every kind of single: ordinary values, zeros of
// both signs, subnormals, infinities, quiet and signalling NaNs with assorted
// payloads, and values near the ends of the range.
class SingleMixture {
 public:
  explicit SingleMixture(std::uint64_t seed) : draw_(seed) {}

  float next() {
    const std::uint64_t r = draw_();
    const auto low = static_cast<std::uint32_t>(r);
    const auto sign = static_cast<std::uint32_t>(r >> 63) << 31;
    switch ((r >> 32) % 16) {
      case 0:
        return std::bit_cast<float>(sign);  // a zero
      case 1:
        return std::bit_cast<float>(sign | (low & 0x007FFFFFu) | 1u);  // subnormal
      case 2:
        return std::bit_cast<float>(sign | 0x7F800000u);  // infinity
      case 3:
        return std::bit_cast<float>(sign | 0x7FC00000u | (low & 0x003FFFFFu));  // quiet NaN
      case 4:
        return std::bit_cast<float>(sign | 0x7F800000u | (low & 0x003FFFFFu) | 1u);  // signalling
      case 5:
        return std::bit_cast<float>(sign | 0x7F000000u | (low & 0x007FFFFFu));  // huge
      case 6:
        return std::bit_cast<float>(sign | 0x00800000u | (low & 0x007FFFFFu));  // tiny normal
      default:
        // Ordinary magnitudes between 2^-8 and 2^8.
        return std::bit_cast<float>(sign | ((119u + (low >> 28)) << 23) | (low & 0x007FFFFFu));
    }
  }

 private:
  testing::SplitMix64 draw_;
};

struct Factors {
  const char* name;
  ComplexSingle imag_unit;
  double time_step;
  double spacing_x;
};

// The run's own factors, and factors whose half-step has a non-zero real part
// so that every term of the complex product counts.
const Factors factor_sets[] = {
    {"run", {0.0f, 1.0f}, 7.073552829466919e-06, 0.1},
    {"tilted", {0.6f, 0.8f}, 0.001, 0.37},
    {"large", {-3.0f, 0.5f}, 12.5, 3.0},
};

// A state on an n-interval grid filled with the mixture, the cells beyond n
// included, with the given factors.
std::unique_ptr<SimulationState> mixed_state(std::int32_t n, const Factors& factors,
                                             std::uint64_t seed, bool ordinary_only) {
  auto state = testing::zeroed_state();
  SingleMixture mixture(seed);
  const auto draw = [&] {
    for (;;) {
      const float value = mixture.next();
      if (!ordinary_only || std::isnormal(value)) return value;
    }
  };
  for (auto& row : state->psi.cell) {
    for (auto& cell : row) cell = {draw(), draw()};
  }
  for (auto& row : state->psi_next.cell) {
    for (auto& cell : row) cell = {draw(), draw()};
  }
  state->grid_intervals = n;
  state->imag_unit = factors.imag_unit;
  state->time_step = factors.time_step;
  state->spacing_x = factors.spacing_x;
  return state;
}

struct MixedCase {
  std::int32_t n;
  std::size_t factors;
  bool ordinary_only;
  std::uint64_t seed;
};

using MixedValuesOnPath = testing::StepPathTest<std::tuple<const StepPath*, MixedCase>>;

// On the run's grid the vector code runs; on any other grid the path hands
// the step to the plain sweep, and that must not show either.
TEST_P(MixedValuesOnPath, GiveThePlainSweepsBits) {
  const MixedCase& mixed = std::get<1>(GetParam());
  const Factors& factors = factor_sets[mixed.factors];
  auto expected = mixed_state(mixed.n, factors, mixed.seed, mixed.ordinary_only);
  auto actual = mixed_state(mixed.n, factors, mixed.seed, mixed.ordinary_only);
  for (int step = 0; step < 3; ++step) {
    advance_one_step_plain(*expected);
    advance(*actual);
    ASSERT_TRUE(same_bits(*expected, *actual)) << "after step " << step + 1;
  }
}

// Many fillings of the run's own grid, where the vector code runs. Any other
// grid goes to the plain sweep, which would only be compared with itself:
// one case there guards that hand-over, on a grid one interval larger, where
// vector code built for ten intervals would leave cells out.
std::vector<MixedCase> mixed_cases() {
  std::vector<MixedCase> cases;
  const std::int32_t n = last_index;
  const std::uint64_t fillings = 8;
  for (std::size_t f = 0; f < std::size(factor_sets); ++f) {
    for (std::uint64_t k = 0; k < fillings; ++k) {
      const std::uint64_t seed = 1000u * static_cast<std::uint64_t>(n) + 10u * f + k;
      cases.push_back({n, f, false, seed});
      cases.push_back({n, f, true, seed});
    }
  }
  const std::int32_t off_grid = last_index + 1;
  cases.push_back({off_grid, 1, false, 1000u * static_cast<std::uint64_t>(off_grid) + 10u});
  return cases;
}

std::string mixed_name(
    const ::testing::TestParamInfo<std::tuple<const StepPath*, MixedCase>>& param_info) {
  const StepPath* path = std::get<0>(param_info.param);
  const MixedCase& mixed = std::get<1>(param_info.param);
  return std::string(path->name) + "_n" + std::to_string(mixed.n) + "_" +
         factor_sets[mixed.factors].name + (mixed.ordinary_only ? "_ordinary_" : "_mixed_") +
         std::to_string(mixed.seed % 10);
}

INSTANTIATE_TEST_SUITE_P(GridSizes, MixedValuesOnPath,
                         ::testing::Combine(::testing::ValuesIn(fast_paths()),
                                            ::testing::ValuesIn(mixed_cases())),
                         mixed_name);

// A quotient of -0 in one cell of an ordinary state: the reciprocal form
// makes +0 of it, so a sweep that missed that the dividend lies outside its
// band would leave -0 where the plain sweep leaves +0. With the run's
// factors (h = -i dt / 2) the numerator's real part is -0 when the
// Laplacian is (negative, -0), its imaginary part when it is (+0, negative);
// the cell itself is 0 with the sign that keeps the Laplacian so. Every
// interior cell takes each in turn, so every stored lane of every register
// a sweep updates meets it.
using OneDividendOfMinusZero = testing::StepPathTest<>;

TEST_P(OneDividendOfMinusZero, InAnyCellIsDividedThere) {
  // A few steps into level 1: the initial state's imaginary parts are zeros,
  // and so are the dividends of its first step.
  auto stepped = initial_state(1);
  for (int step = 0; step < 3; ++step) advance_one_step_plain(*stepped);
  const float minus_zero = -0.0f;
  for (const bool real_part : {true, false}) {
    for (std::int32_t ix = 1; ix < last_index; ++ix) {
      for (std::int32_t iy = 1; iy < last_index; ++iy) {
        // A step with no dividend outside the band first: the sweep goes back
        // to the reciprocal form, if it has one, after a step that met one.
        auto ordinary = std::make_unique<SimulationState>(*stepped);
        advance(*ordinary);

        auto expected = std::make_unique<SimulationState>(*stepped);
        const auto set = [&](std::int32_t x, std::int32_t y, ComplexSingle value) {
          expected->psi.cell[x][y] = value;
        };
        if (real_part) {
          set(ix, iy, {minus_zero, 0.0f});
          set(ix, iy + 1, {-1.0f, minus_zero});
          set(ix, iy - 1, {minus_zero, minus_zero});
          set(ix + 1, iy, {minus_zero, minus_zero});
          set(ix - 1, iy, {minus_zero, minus_zero});
        } else {
          set(ix, iy, {0.0f, minus_zero});
          set(ix, iy + 1, {0.0f, -1.0f});
          set(ix, iy - 1, {0.0f, 0.0f});
          set(ix + 1, iy, {0.0f, 0.0f});
          set(ix - 1, iy, {0.0f, 0.0f});
        }
        auto actual = std::make_unique<SimulationState>(*expected);
        advance_one_step_plain(*expected);
        advance(*actual);
        const ComplexSingle cell = expected->psi.cell[ix][iy];
        ASSERT_EQ(bits(real_part ? cell.re : cell.im), 0u) << "the plain sweep's +0";
        ASSERT_TRUE(same_bits(*expected, *actual))
            << (real_part ? "real" : "imaginary") << " part, cell " << ix << ", " << iy;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FastPaths, OneDividendOfMinusZero, ::testing::ValuesIn(fast_paths()),
                         path_name);

// The last cell of the last interior row is the one the vector sweeps update
// in a register that stores one cell of several; the cells it computes and
// does not store are the boundary's, with dividends inside the band here. An
// infinite cell north of it (on the boundary, a neighbour of no other
// interior cell) makes its dividend infinite, and the reciprocal form makes
// NaN of that quotient: the check must look at the stored cell.
using InfiniteDividendInTheLastCell = testing::StepPathTest<>;

TEST_P(InfiniteDividendInTheLastCell, IsDividedThere) {
  auto stepped = initial_state(1);
  for (int step = 0; step < 3; ++step) advance_one_step_plain(*stepped);
  for (std::int32_t k = 0; k <= last_index; ++k) {
    for (const auto& [x, y] :
         {std::pair{0, k}, std::pair{last_index, k}, std::pair{k, 0}, std::pair{k, last_index}}) {
      stepped->psi.cell[x][y] = {0.5f, -0.25f};
    }
  }
  auto ordinary = std::make_unique<SimulationState>(*stepped);
  advance(*ordinary);  // back to the reciprocal form, if the path has one

  auto expected = std::make_unique<SimulationState>(*stepped);
  const std::int32_t last = last_index - 1;
  expected->psi.cell[last][last_index] = {std::numeric_limits<float>::infinity(), 0.0f};
  auto actual = std::make_unique<SimulationState>(*expected);
  advance_one_step_plain(*expected);
  advance(*actual);
  ASSERT_TRUE(std::isinf(expected->psi.cell[last][last].im)) << "the plain sweep's infinity";
  EXPECT_TRUE(same_bits(*expected, *actual));
}

INSTANTIATE_TEST_SUITE_P(FastPaths, InfiniteDividendInTheLastCell,
                         ::testing::ValuesIn(fast_paths()), path_name);

using CellsBeyondTheGrid = testing::StepPathTest<>;

TEST_P(CellsBeyondTheGrid, AreNeitherReadNorWritten) {
  auto clean = initial_state(2);
  auto dirty = initial_state(2);
  // NaNs just past the grid, where a wide load could reach.
  const float poison = std::bit_cast<float>(0x7FC0BEEFu);
  for (int i = 0; i <= N_MAX; ++i) {
    for (int j = last_index + 1; j <= N_MAX; ++j) {
      dirty->psi.cell[i][j] = {poison, poison};
      dirty->psi.cell[j][i] = {poison, poison};
      dirty->psi_next.cell[i][j] = {poison, poison};
      dirty->psi_next.cell[j][i] = {poison, poison};
    }
  }
  for (int step = 0; step < 5; ++step) {
    advance(*clean);
    advance(*dirty);
  }
  for (int ix = 0; ix <= N_MAX; ++ix) {
    for (int iy = 0; iy <= N_MAX; ++iy) {
      const bool inside = ix <= last_index && iy <= last_index;
      for (const auto grid : {&SimulationState::psi, &SimulationState::psi_next}) {
        const ComplexSingle cell = ((*dirty).*grid).cell[ix][iy];
        const ComplexSingle expected =
            inside ? ((*clean).*grid).cell[ix][iy] : ComplexSingle{poison, poison};
        ASSERT_EQ(bits(cell.re), bits(expected.re)) << ix << ", " << iy;
        ASSERT_EQ(bits(cell.im), bits(expected.im)) << ix << ", " << iy;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllPaths, CellsBeyondTheGrid, ::testing::ValuesIn(testing::all_paths()),
                         path_name);

}  // namespace
}  // namespace wavebox::sim
