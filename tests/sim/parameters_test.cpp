// The run parameters derived from the energy level.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "sim/numerics/numerics.h"
#include "tests/sim/sim_test_support.h"

namespace wavebox::sim {
namespace {

using testing::bits;
using testing::zeroed_state;

// Where a wave number is not given, only the period and the time step are.
struct ParameterCase {
  std::int32_t level;
  std::optional<double> wave_number;
  std::optional<double> wave_number_sq;
  double period;
  double time_step;
};

constexpr double infinity = std::numeric_limits<double>::infinity();

// The shortest decimal forms of the expected doubles; level -1 shares
// wave_number_sq, period and time_step with level 1, and its wave number is
// the negated one.
const ParameterCase parameter_cases[] = {
    {1, 3.1415927410125732, 9.869604950382893, 0.6366197546520227, 7.073552829466919e-06},
    {-1, -3.1415927410125732, 9.869604950382893, 0.6366197546520227, 7.073552829466919e-06},
    {2, std::nullopt, std::nullopt, 0.15915493866300567, 1.7683882073667297e-06},
    {100, std::nullopt, std::nullopt, 6.366197546520226e-05, 7.073552829466919e-10},
    {0, 0.0, 0.0, infinity, infinity},
};

class DerivedParameters : public ::testing::TestWithParam<ParameterCase> {};

TEST_P(DerivedParameters, MatchTheExpectedDoubles) {
  const ParameterCase& expected = GetParam();
  auto state = zeroed_state();
  state->energy_level = expected.level;
  derive_parameters(*state);

  EXPECT_EQ(bits(state->pi), 0x400921FB60000000u);
  EXPECT_EQ(bits(state->box_length), bits(1.0));
  if (expected.wave_number) {
    EXPECT_EQ(bits(state->wave_number), bits(*expected.wave_number));
  }
  if (expected.wave_number_sq) {
    EXPECT_EQ(bits(state->wave_number_sq), bits(*expected.wave_number_sq));
  }
  EXPECT_EQ(bits(state->period), bits(expected.period));
  EXPECT_EQ(bits(state->total_time), bits(expected.period));
  EXPECT_EQ(bits(state->time_step), bits(expected.time_step));
  EXPECT_EQ(bits(state->spacing_x), bits(0.1));
  EXPECT_EQ(bits(state->spacing_y), bits(0.1));
  EXPECT_EQ(state->grid_intervals, 10);
  EXPECT_EQ(state->step_count, 90000);
  EXPECT_EQ(bits(state->imag_unit.re), bits(0.0f));
  EXPECT_EQ(bits(state->imag_unit.im), bits(1.0f));
}

INSTANTIATE_TEST_SUITE_P(Levels, DerivedParameters, ::testing::ValuesIn(parameter_cases),
                         [](const ::testing::TestParamInfo<ParameterCase>& param_info) {
                           const std::int32_t level = param_info.param.level;
                           return level < 0 ? "minus_" + std::to_string(-level)
                                            : "level_" + std::to_string(level);
                         });

}  // namespace
}  // namespace wavebox::sim
