// The full 90000-step integration of level 1 on every step path this
// processor supports and on the one wavebox chooses, in nanoseconds per
// interior cell update.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "sim/numerics/numerics.h"
#include "sim/numerics/simulation_state.h"

namespace {

using wavebox::sim::SimulationState;
using wavebox::sim::StepPath;

// Static like the run's own state; nothing is allocated while timing.
SimulationState bench_state;

void full_integration(benchmark::State& timing, const StepPath* path) {
  SimulationState& state = bench_state;
  std::int64_t updates = 0;
  for (auto _ : timing) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
    timing.PauseTiming();
    state = SimulationState{};
    state.energy_level = 1;
    wavebox::sim::derive_parameters(state);
    wavebox::sim::prepare_initial_state(state);
    timing.ResumeTiming();

    const std::int32_t passes = state.step_count;
    for (std::int32_t pass = 0; pass < passes; ++pass) path->advance(state);
    benchmark::DoNotOptimize(state.psi.cell[5][5]);
    const std::int64_t interior = state.grid_intervals - 1;
    updates += passes * interior * interior;
  }
  // Seconds of processor time per update, shown with the nano prefix (the
  // processor time leaves out what other processes take while it runs).
  timing.counters["per_update"] = benchmark::Counter(
      static_cast<double>(updates), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One benchmark per step path the processor can run, then the one wavebox
// chooses for a run of level 1 (by speed, or by WAVEBOX_STEP_PATH), named
// after the path it is.
const bool registered = [] {
  for (const StepPath& path : wavebox::sim::step_paths()) {
    if (!path.supported()) continue;
    benchmark::RegisterBenchmark((std::string("full_integration/") + path.name).c_str(),
                                 full_integration, &path)
        ->Unit(benchmark::kMillisecond);
  }
  bench_state.energy_level = 1;
  wavebox::sim::derive_parameters(bench_state);
  wavebox::sim::prepare_initial_state(bench_state);
  const StepPath& chosen = wavebox::sim::choose_step_path(bench_state);
  benchmark::RegisterBenchmark((std::string("full_integration/chosen:") + chosen.name).c_str(),
                               full_integration, &chosen)
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
