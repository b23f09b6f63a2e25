// The floating-point state the numerics run under: round to nearest, no
// flush to zero, no denormals-are-zero, and no fused operations anywhere.
#include <gtest/gtest.h>
#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include <cmath>
#include <cstdint>
#include <limits>

#include "sim/numerics/numerics.h"
#include "sim/numerics/simulation_state.h"
#include "tests/sim/sim_test_support.h"

namespace wavebox::sim {
namespace {

using testing::bits;

// Real work for the checks of the control register: ten steps on every path
// the processor supports.
[[maybe_unused]] void take_steps_on_every_path(SimulationState& state) {
  for (const StepPath& path : step_paths()) {
    if (!path.supported()) continue;
    StepMemory memory;
    for (int step = 0; step < 10; ++step) path.advance(state, memory);
  }
}

#if defined(__x86_64__) || defined(__i386__)
// MXCSR fields.
constexpr unsigned rounding_control = 0x6000;  // 00: round to nearest
constexpr unsigned flush_to_zero = 0x8000;
constexpr unsigned denormals_are_zero = 0x0040;
constexpr unsigned exception_masks = 0x1F80;

TEST(FloatingPointState, IsRoundToNearestWithoutFlushingAndEveryExceptionMasked) {
  // Read after real work: the numerics must leave the control register alone.
  auto state = testing::initial_state(0);  // the level that makes NaNs
  take_steps_on_every_path(*state);
  const unsigned csr = _mm_getcsr();
  EXPECT_EQ(csr & rounding_control, 0u);
  EXPECT_EQ(csr & flush_to_zero, 0u);
  EXPECT_EQ(csr & denormals_are_zero, 0u);
  EXPECT_EQ(csr & exception_masks, exception_masks);
}
#elif defined(__aarch64__)
// FPCR fields.
constexpr std::uint64_t rounding_mode = 0x3u << 22;  // 00: round to nearest
constexpr std::uint64_t flush_to_zero = 1u << 24;
constexpr std::uint64_t default_nan = 1u << 25;
constexpr std::uint64_t trap_enables = 0x9F00u;

TEST(FloatingPointState, IsRoundToNearestWithoutFlushingOrDefaultNaNAndNoTraps) {
  // Read after real work: the numerics must leave the control register alone.
  auto state = testing::initial_state(0);  // the level that makes NaNs
  take_steps_on_every_path(*state);
  std::uint64_t fpcr = 0;
  asm volatile("mrs %0, fpcr" : "=r"(fpcr));
  EXPECT_EQ(fpcr & rounding_mode, 0u);
  EXPECT_EQ(fpcr & flush_to_zero, 0u);
  EXPECT_EQ(fpcr & default_nan, 0u);
  EXPECT_EQ(fpcr & trap_enables, 0u);
}
#endif

TEST(FloatingPointState, ASubnormalProductSurvivesAtRunTime) {
  // volatile: the product is formed by the processor, not by the compiler.
  volatile double a = 0x1p-1000;
  volatile double b = 0x1p-60;
  const double product = a * b;
  EXPECT_EQ(std::fpclassify(product), FP_SUBNORMAL);
  EXPECT_EQ(product, 0x1p-1060);
  // A subnormal operand is taken as it is.
  volatile double subnormal = product;
  EXPECT_EQ(subnormal * 2.0, 0x1p-1059);
}

using SubnormalCell = testing::StepPathTest<>;

TEST_P(SubnormalCell, KeepsItsValueThroughAStep) {
  // The smallest subnormal single alone in a zero grid: its real part passes
  // unchanged (num.re is a zero), which needs both the widening and the
  // narrowing to keep subnormals.
  auto state = testing::zeroed_state();
  state->energy_level = 1;
  derive_parameters(*state);
  const float smallest = std::numeric_limits<float>::denorm_min();
  state->psi(1, 1) = {smallest, 0.0f};
  advance(*state);
  EXPECT_EQ(bits(state->psi(1, 1).re), bits(smallest));
}

INSTANTIATE_TEST_SUITE_P(AllPaths, SubnormalCell, ::testing::ValuesIn(testing::all_paths()),
                         testing::path_name);

// Cells whose complex product cancels exactly when each product is rounded
// on its own, and leaves the rounding error behind when they are fused.
using UnfusedProduct = testing::StepPathTest<>;

TEST_P(UnfusedProduct, GivesTheSeparatelyRoundedResultInEveryLane) {
  // imag_unit (1, -1) makes h = (dt/4, dt/4); equal neighbours (v, v) around a
  // zero centre make lap = (4v, 4v). Then num.re = lap.re h.re - lap.im h.im
  // is +0 unfused and the error of the product fused. A checkerboard of
  // (v, v) and zeros on the run's grid, where the vector paths run, gives
  // every interior cell with an even ix + iy that case, in every lane.
  const float v = 0.1f;
  const double time_step = 0.1;
  const double spacing = 0.1;

  auto state = testing::zeroed_state();
  state->grid_intervals = testing::last_index;
  state->imag_unit = {1.0f, -1.0f};
  state->time_step = time_step;
  state->spacing_x = spacing;
  for (int ix = 0; ix <= testing::last_index; ++ix) {
    for (int iy = 0; iy <= testing::last_index; ++iy) {
      if ((ix + iy) % 2 == 1) state->psi(ix, iy) = {v, v};
    }
  }

  volatile double lap = 4.0 * static_cast<double>(v);  // exact
  volatile double h = (time_step * 0.5) / 2.0;         // q.re / 2 with d = 2, r = 0.5
  const double product = lap * h;
  const double unfused_num = product - product;
  const double fused_num = std::fma(lap, h, -product);
  const double s = spacing * spacing;
  const float unfused = static_cast<float>(0.0 - unfused_num / s);
  const float fused = static_cast<float>(0.0 - fused_num / s);
  ASSERT_NE(bits(unfused), bits(fused)) << "the case does not tell fused from unfused";

  advance(*state);
  for (int ix = 1; ix < testing::last_index; ++ix) {
    for (int iy = 1; iy < testing::last_index; ++iy) {
      if ((ix + iy) % 2 == 1) continue;
      EXPECT_EQ(bits(state->psi(ix, iy).re), bits(unfused)) << ix << ", " << iy;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllPaths, UnfusedProduct, ::testing::ValuesIn(testing::all_paths()),
                         testing::path_name);

}  // namespace
}  // namespace wavebox::sim
