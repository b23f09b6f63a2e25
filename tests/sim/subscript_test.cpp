// A subscript outside 0..N_MAX ends the process with diagnostic 161.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sim/numerics/numerics.h"
#include "sim/numerics/simulation_state.h"
#include "tests/sim/sim_test_support.h"

namespace wavebox::sim {
namespace {

constexpr const char* bounds_line =
    "runmsg: severe \\(161\\): Program Exception - array bounds exceeded";
// Windows keeps the whole code, 0xC0000000 plus the number, as the exit
// status; Linux keeps its low byte.
#ifdef _WIN32
constexpr int bounds_status = static_cast<int>(0xC00000A1u);
#else
constexpr int bounds_status = 161;
#endif

struct OutOfRange {
  const char* name;
  std::function<void()> action;
};

// A state whose grid reaches one index past the arrays, or starts below them.
void with_grid_intervals(std::int32_t n, const std::function<void(SimulationState&)>& action) {
  auto state = testing::initial_state(1);
  state->grid_intervals = n;
  action(*state);
}

const OutOfRange out_of_range_cases[] = {
    {"grid_first_index_high", [] { testing::zeroed_state()->psi(N_MAX + 1, 0); }},
    {"grid_second_index_high", [] { testing::zeroed_state()->psi_next(0, N_MAX + 1); }},
    {"grid_index_negative", [] { testing::zeroed_state()->psi(-1, 5); }},
    {"axis_index_negative", [] { testing::zeroed_state()->x_axis(-1); }},
    {"axis_index_high", [] { testing::zeroed_state()->y_axis(N_MAX + 1); }},
    {"initial_state_past_the_arrays",
     [] { with_grid_intervals(N_MAX + 1, [](SimulationState& s) { prepare_initial_state(s); }); }},
    {"step_past_the_arrays",
     [] {
       with_grid_intervals(N_MAX + 1, [](SimulationState& s) { testing::advance_one_step(s); });
     }},
    {"plain_step_past_the_arrays",
     [] { with_grid_intervals(N_MAX + 1, [](SimulationState& s) { advance_one_step_plain(s); }); }},
    {"step_below_the_arrays",
     [] { with_grid_intervals(-1, [](SimulationState& s) { testing::advance_one_step(s); }); }},
};

class SubscriptDeathTest : public ::testing::TestWithParam<OutOfRange> {};

TEST_P(SubscriptDeathTest, EndsTheRunWithDiagnostic161) {
  EXPECT_EXIT(GetParam().action(), ::testing::ExitedWithCode(bounds_status), bounds_line);
}

INSTANTIATE_TEST_SUITE_P(Subscripts, SubscriptDeathTest, ::testing::ValuesIn(out_of_range_cases),
                         [](const ::testing::TestParamInfo<OutOfRange>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST(Subscripts, TheWholeRangeIsAccepted) {
  auto state = testing::zeroed_state();
  state->psi(0, N_MAX) = {1.0f, 2.0f};
  state->psi_next(N_MAX, 0) = {3.0f, 4.0f};
  state->x_axis(N_MAX) = {5.0f, 0.0f};
  EXPECT_EQ(state->psi.cell[0][N_MAX].im, 2.0f);
  EXPECT_EQ(state->psi_next.cell[N_MAX][0].re, 3.0f);
  EXPECT_EQ(state->x_axis.entry[N_MAX].re, 5.0f);
  // A grid that fills the arrays exactly is stepped without complaint.
  state->grid_intervals = N_MAX;
  state->imag_unit = {0.0f, 1.0f};
  testing::advance_one_step(*state);
  EXPECT_EQ(state->psi(0, N_MAX).re, 0.0f);  // a corner, reset and copied back
}

}  // namespace
}  // namespace wavebox::sim
