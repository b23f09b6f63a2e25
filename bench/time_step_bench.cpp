// The full 90000-step integration of level 1 on every step path this
// processor supports and as a run does it (weighing the paths in its first
// steps, then on the fastest), in nanoseconds per interior cell update.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "sim/numerics/numerics.h"
#include "sim/numerics/simulation_state.h"

namespace {

using wavebox::sim::SimulationState;
using wavebox::sim::StepPath;
using wavebox::sim::TimedStepper;

// Static like the run's own state; nothing is allocated while timing.
alignas(wavebox::sim::state_alignment) constinit SimulationState bench_state{};

// The integration of level 1 with `advance` taking every step; returns the
// interior cell updates it made.
template <typename Advance>
std::int64_t integrate(benchmark::State& timing, Advance advance) {
  SimulationState& state = bench_state;
  timing.PauseTiming();
  state = SimulationState{};
  state.energy_level = 1;
  wavebox::sim::derive_parameters(state);
  wavebox::sim::prepare_initial_state(state);
  timing.ResumeTiming();

  const std::int32_t passes = state.step_count;
  for (std::int32_t pass = 0; pass < passes; ++pass) advance(state);
  benchmark::DoNotOptimize(state.psi.cell[5][5]);
  const std::int64_t interior = state.grid_intervals - 1;
  return passes * interior * interior;
}

// Seconds of processor time per update, shown with the nano prefix (the
// processor time leaves out what other processes take while it runs).
void count_updates(benchmark::State& timing, std::int64_t updates) {
  timing.counters["per_update"] = benchmark::Counter(
      static_cast<double>(updates), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void full_integration(benchmark::State& timing, const StepPath* path) {
  std::int64_t updates = 0;
  for (auto _ : timing) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
    wavebox::sim::StepMemory memory;
    updates += integrate(timing,
                         [path, &memory](SimulationState& state) { path->advance(state, memory); });
  }
  count_updates(timing, updates);
}

// As in a run: a fresh stepper each time, which weighs the paths first (or
// takes the one WAVEBOX_STEP_PATH forces). The label names the path the
// last one chose.
void integration_of_a_run(benchmark::State& timing) {
  std::int64_t updates = 0;
  const StepPath* chosen = nullptr;
  for (auto _ : timing) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
    TimedStepper stepper;
    updates += integrate(timing, [&stepper](SimulationState& state) { stepper.advance(state); });
    chosen = stepper.chosen();
  }
  count_updates(timing, updates);
  timing.SetLabel(chosen != nullptr ? chosen->name : "no path chosen");
}

// One benchmark per step path the processor can run, then the integration
// as a run does it.
const bool registered = [] {
  for (const StepPath& path : wavebox::sim::step_paths()) {
    if (!path.supported()) continue;
    benchmark::RegisterBenchmark((std::string("full_integration/") + path.name).c_str(),
                                 full_integration, &path)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("full_integration/as_in_a_run", integration_of_a_run)
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
