// Helpers shared by the simulation tests: fresh states, whole runs, the step
// paths as test parameters and bit-pattern comparisons of grids.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "sim/numerics/numerics.h"
#include "sim/numerics/simulation_state.h"

namespace wavebox::sim::testing {

// The highest index of the run's grid (its grid_intervals): cells 0..10 are
// in use, everything above stays zero.
inline constexpr int last_index = 10;

inline std::uint32_t bits(float value) {
  return std::bit_cast<std::uint32_t>(value);
}
inline std::uint64_t bits(double value) {
  return std::bit_cast<std::uint64_t>(value);
}

// A zeroed state of its own (the run's state is static; tests need several).
inline std::unique_ptr<SimulationState> zeroed_state() {
  return std::make_unique<SimulationState>();
}

// A state for `level` with its parameters and its initial eigenstate.
inline std::unique_ptr<SimulationState> initial_state(std::int32_t level) {
  auto state = zeroed_state();
  state->energy_level = level;
  derive_parameters(*state);
  prepare_initial_state(*state);
  return state;
}

// step_count steps on `path`, the pass count fixed before the loop as the
// driver does.
inline void run_all_steps(SimulationState& state, const StepPath& path) {
  StepMemory memory;
  const std::int32_t passes = state.step_count;
  for (std::int32_t pass = 0; pass < passes; ++pass) path.advance(state, memory);
}

// One step as a run's first one, on a stepper of its own.
inline void advance_one_step(SimulationState& state) {
  TimedStepper stepper;
  stepper.advance(state);
}

// Every implementation of the step, the plain sweep first.
inline std::vector<const StepPath*> all_paths() {
  std::vector<const StepPath*> paths;
  for (const StepPath& path : step_paths()) paths.push_back(&path);
  return paths;
}

// A small generator of 64-bit words that are the same on every machine
// (splitmix64): the tests' mixtures of singles draw from it.
class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
  std::uint64_t operator()() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_;
};

// The implementations measured against the plain sweep: all but the first.
inline std::vector<const StepPath*> fast_paths() {
  std::vector<const StepPath*> paths = all_paths();
  paths.erase(paths.begin());
  return paths;
}

// Names an instance after its step path.
inline std::string path_name(const ::testing::TestParamInfo<const StepPath*>& param_info) {
  return param_info.param->name;
}

// A test over the step paths, its parameter a path or a tuple whose first
// element is one. A path this processor cannot run is skipped in SetUp, so
// that the test body never starts.
template <typename Param = const StepPath*>
class StepPathTest : public ::testing::TestWithParam<Param> {
 protected:
  const StepPath& path() const {
    if constexpr (std::is_same_v<Param, const StepPath*>) {
      return *this->GetParam();
    } else {
      return *std::get<0>(this->GetParam());
    }
  }

  void SetUp() override {
    if (!path().supported()) GTEST_SKIP() << path().name << " is not supported by this processor";
  }

  // One step on the test's path, with what the path's steps carry from one
  // to the next kept for the whole test, as a run keeps it.
  void advance(SimulationState& state) { path().advance(state, memory_); }

 private:
  StepMemory memory_;
};

// Every cell of both grids and every axis entry, bit for bit; names the first
// difference of each kind.
inline ::testing::AssertionResult same_bits(const SimulationState& expected,
                                            const SimulationState& actual) {
  const auto cells_differ = [](const ComplexSingle& a, const ComplexSingle& b) {
    return bits(a.re) != bits(b.re) || bits(a.im) != bits(b.im);
  };
  const auto describe = [](const char* grid, int ix, int iy, const ComplexSingle& a,
                           const ComplexSingle& b) {
    return std::string(grid) + "(" + std::to_string(ix) + ", " + std::to_string(iy) +
           "): expected bits " + std::to_string(bits(a.re)) + "/" + std::to_string(bits(a.im)) +
           ", got " + std::to_string(bits(b.re)) + "/" + std::to_string(bits(b.im));
  };
  for (int ix = 0; ix <= N_MAX; ++ix) {
    for (int iy = 0; iy <= N_MAX; ++iy) {
      if (cells_differ(expected.psi.cell[ix][iy], actual.psi.cell[ix][iy])) {
        return ::testing::AssertionFailure()
               << describe("psi", ix, iy, expected.psi.cell[ix][iy], actual.psi.cell[ix][iy]);
      }
      if (cells_differ(expected.psi_next.cell[ix][iy], actual.psi_next.cell[ix][iy])) {
        return ::testing::AssertionFailure()
               << describe("psi_next", ix, iy, expected.psi_next.cell[ix][iy],
                           actual.psi_next.cell[ix][iy]);
      }
    }
  }
  for (int i = 0; i <= N_MAX; ++i) {
    if (cells_differ(expected.x_axis.entry[i], actual.x_axis.entry[i]) ||
        cells_differ(expected.y_axis.entry[i], actual.y_axis.entry[i])) {
      return ::testing::AssertionFailure() << "axis entry " << i << " differs";
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace wavebox::sim::testing
