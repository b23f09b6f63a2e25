// The coordinate axes and the initial eigenstate built by PSIZERO.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "sim/numerics/correct_trig.h"
#include "sim/numerics/numerics.h"
#include "sim/numerics/simulation_state.h"
#include "tests/sim/sim_test_support.h"

namespace wavebox::sim {
namespace {

using testing::bits;
using testing::initial_state;
using testing::last_index;

TEST(InitialState, AxesHoldTheSingleNearestToEachTenth) {
  // Entries 1, 2, 3, 4, 6 and 8 lie above the decimal tenth, 7 and 9 below it.
  const float expected[] = {0.0f,
                            0.100000001490116119384765625f,
                            0.20000000298023223876953125f,
                            0.300000011920928955078125f,
                            0.4000000059604644775390625f,
                            0.5f,
                            0.60000002384185791015625f,
                            0.699999988079071044921875f,
                            0.800000011920928955078125f,
                            0.89999997615814208984375f,
                            1.0f};
  const auto state = initial_state(1);
  for (int i = 0; i <= last_index; ++i) {
    EXPECT_EQ(bits(state->x_axis(i).re), bits(expected[i])) << "x entry " << i;
    EXPECT_EQ(bits(state->y_axis(i).re), bits(expected[i])) << "y entry " << i;
    EXPECT_EQ(state->x_axis(i).im, 0.0f);
    EXPECT_EQ(state->y_axis(i).im, 0.0f);
  }
}

struct CellValue {
  std::int32_t level;
  int ix;
  int iy;
  float re;
};

// Nine significant digits name one single exactly.
const CellValue cell_values[] = {
    {1, 5, 5, 1.0f},
    {1, 1, 1, 0.0954915136f},
    {1, 1, 9, 0.0954915062f},
    {1, 9, 1, 0.0954915062f},
    {1, 3, 7, 0.654508531f},
    {1, 7, 3, 0.654508531f},
    {1, 10, 5, -8.74227766e-08f},
    {1, 10, 10, 7.64274271e-15f},
    {2, 1, 1, 0.345491529f},
    {2, 5, 5, 7.64274271e-15f},
};

class InitialCell : public ::testing::TestWithParam<CellValue> {};

TEST_P(InitialCell, HoldsTheExpectedSingle) {
  const CellValue& expected = GetParam();
  const auto state = initial_state(expected.level);
  const ComplexSingle cell = state->psi(expected.ix, expected.iy);
  EXPECT_EQ(bits(cell.re), bits(expected.re)) << cell.re;
  EXPECT_EQ(cell.im, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Levels, InitialCell, ::testing::ValuesIn(cell_values));

TEST(InitialState, FirstRowAndColumnAreZeroAndAllImaginaryPartsAreZeros) {
  const auto state = initial_state(1);
  for (int ix = 0; ix <= last_index; ++ix) {
    for (int iy = 0; iy <= last_index; ++iy) {
      const ComplexSingle cell = state->psi(ix, iy);
      if (ix == 0 || iy == 0) {
        EXPECT_EQ(cell.re, 0.0f) << ix << ", " << iy;
      }
      EXPECT_EQ(cell.im, 0.0f) << ix << ", " << iy;
    }
  }
}

TEST(InitialState, EverythingAboveTheGridIsZero) {
  const auto state = initial_state(1);
  for (int ix = 0; ix <= N_MAX; ++ix) {
    for (int iy = 0; iy <= N_MAX; ++iy) {
      if (ix <= last_index && iy <= last_index) continue;
      for (const ComplexGrid* grid : {&state->psi, &state->psi_next}) {
        EXPECT_EQ(bits(grid->cell[ix][iy].re), 0u) << ix << ", " << iy;
        EXPECT_EQ(bits(grid->cell[ix][iy].im), 0u) << ix << ", " << iy;
      }
    }
  }
  for (int i = last_index + 1; i <= N_MAX; ++i) {
    for (const CoordinateAxis* axis : {&state->x_axis, &state->y_axis}) {
      EXPECT_EQ(bits(axis->entry[i].re), 0u) << i;
      EXPECT_EQ(bits(axis->entry[i].im), 0u) << i;
    }
  }
}

// An earlier run on the same grid leaves values in every cell it reaches
// (no run writes the cells above its grid), and in the axes anywhere.
TEST(InitialState, ClearsWhatAnEarlierRunLeftInTheWorkGridAndAxes) {
  auto state = testing::zeroed_state();
  for (int ix = 0; ix <= last_index; ++ix) {
    for (int iy = 0; iy <= last_index; ++iy) {
      state->psi_next.cell[ix][iy] = {3.0f, -4.0f};
      state->psi.cell[ix][iy] = {9.0f, 9.0f};
    }
  }
  for (auto& entry : state->x_axis.entry) entry = {5.0f, 6.0f};
  for (auto& entry : state->y_axis.entry) entry = {7.0f, 8.0f};
  state->energy_level = 1;
  derive_parameters(*state);
  prepare_initial_state(*state);

  const auto clean = initial_state(1);
  EXPECT_TRUE(testing::same_bits(*clean, *state));
}

TEST(InitialState, LevelZeroIsZeroEverywhere) {
  const auto state = initial_state(0);
  for (int ix = 0; ix <= last_index; ++ix) {
    for (int iy = 0; iy <= last_index; ++iy) {
      EXPECT_EQ(state->psi(ix, iy).re, 0.0f);
      EXPECT_EQ(state->psi(ix, iy).im, 0.0f);
    }
  }
}

class OppositeLevels : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(OppositeLevels, GiveIdenticalRealParts) {
  const std::int32_t level = GetParam();
  const auto up = initial_state(level);
  const auto down = initial_state(-level);
  for (int ix = 0; ix <= last_index; ++ix) {
    for (int iy = 0; iy <= last_index; ++iy) {
      EXPECT_EQ(bits(up->psi(ix, iy).re), bits(down->psi(ix, iy).re)) << ix << ", " << iy;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, OppositeLevels,
                         ::testing::Values(1, 2, 3, 7, 1000, 123456789,
                                           std::numeric_limits<std::int32_t>::max()));

TEST(ComplexSine, IsSineTimesCoshPlusCosineTimesSinh) {
  // wavebox's own sin and cos with the library's cosh and sinh; the
  // imaginary axis makes both parts matter.
  const double a = 0.75;
  const double b = -1.25;
  const ComplexDouble s = complex_sine({a, b});
  EXPECT_EQ(bits(s.re), bits(correctly_rounded_sin(a) * std::cosh(b)));
  EXPECT_EQ(bits(s.im), bits(correctly_rounded_cos(a) * std::sinh(b)));
}

TEST(ComplexSine, OnTheRealAxisKeepsTheSignOfTheZeroImaginaryPart) {
  // The run's arguments: im is +0, or -0 for a negative level.
  for (const double a : {0.75, -2.5, 3.0e9}) {
    for (const double zero : {0.0, -0.0}) {
      const ComplexDouble s = complex_sine({a, zero});
      EXPECT_EQ(bits(s.re), bits(correctly_rounded_sin(a))) << a;
      EXPECT_EQ(s.im, 0.0) << a;
      EXPECT_EQ(std::signbit(s.im), std::signbit(correctly_rounded_cos(a)) != std::signbit(zero))
          << a << ", " << zero;
    }
  }
}

}  // namespace
}  // namespace wavebox::sim
