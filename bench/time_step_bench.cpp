// The full 90000-step integration of level 1 on every step path this
// processor supports and as a run does it (weighing the paths in its first
// steps, then on the fastest), in nanoseconds per interior cell update and
// in core cycles per step; on x86 also the core clock, from a chain of
// dependent additions, and two throughput floors of the AVX-512 sweeps: the
// same sweeps 90000 times from a grid that no step writes, so that no sweep
// waits for the one before, and (the strict floor) the steady step's
// instructions with no dependency between any two of them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/processor.h"
#include "sim/numerics/numerics.h"
#include "sim/numerics/simulation_state.h"
#include "sim/numerics/time_step_paths.h"
#include "unchained_step_avx512.h"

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

// The core clock in hertz, measured once: the fastest of five runs of a
// chain of dependent additions (one cycle each). Zero where there is no
// such chain to run.
double core_clock() {
#if defined(__x86_64__) || defined(__i386__)
  static const double hertz = [] {
    constexpr std::uint64_t rounds = 1'000'000;
    constexpr double adds_per_round = 100.0;
    double best = 0.0;
    for (int run = 0; run < 5; ++run) {
      std::uint64_t value = 0;
      const auto start = std::chrono::steady_clock::now();
      for (std::uint64_t r = 0; r < rounds; ++r)
        asm volatile(".rept 100\n\tadd $1, %0\n\t.endr" : "+r"(value));
      const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
      benchmark::DoNotOptimize(value);
      best = std::max(best, static_cast<double>(rounds) * adds_per_round / taken.count());
    }
    return best;
  }();
  return hertz;
#else
  return 0.0;
#endif
}

// Seconds of processor time per update, shown with the nano prefix (the
// processor time leaves out what other processes take while it runs), and
// core cycles per step.
void count_updates(benchmark::State& timing, std::int64_t updates) {
  timing.counters["per_update"] = benchmark::Counter(
      static_cast<double>(updates), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  if (core_clock() > 0.0) {
    constexpr double interior_cells = 81.0;
    timing.counters["cycles_per_step"] =
        benchmark::Counter(static_cast<double>(updates) / interior_cells / core_clock(),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The clock those cycles are counted at. Every row that has cycles names
    // it, so that the CSV and JSON reports, whose columns come from the
    // first benchmark run, have a column for the clock's own row too.
    timing.counters["clock"] = benchmark::Counter(core_clock());
  }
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

#if defined(__x86_64__) || defined(__i386__)
// The floor's grids: floor_state's psi is only read. Every grid a floor's
// sweep writes lies, as psi_next lies from psi, at an address whose low 12
// bits differ from those of the grid it reads: the processor would take a
// load for one of an earlier store to the same bits and wait for it.
alignas(wavebox::sim::state_alignment) constinit SimulationState floor_state{};
alignas(wavebox::sim::state_alignment) constinit SimulationState floor_copy{};

// 90000 sweeps of level 1's grid after its first step, each from the same
// grid: the instructions of a step without the dependency of one step on the
// one before (nor of the copy on the sweep). `sweep_once` makes one step's
// worth from floor_state.psi into the other grids.
template <typename SweepOnce>
void throughput_floor(benchmark::State& timing, SweepOnce sweep_once) {
  SimulationState& state = floor_state;
  state = SimulationState{};
  state.energy_level = 1;
  wavebox::sim::derive_parameters(state);
  wavebox::sim::prepare_initial_state(state);
  wavebox::sim::advance_one_step_plain(state);
  const wavebox::sim::step::StepFactors factors = wavebox::sim::step::step_factors(state);
  wavebox::sim::step::DivisionPlan division = wavebox::sim::step::plan_division(factors.s);
  division.by_reciprocal = false;
  std::int64_t updates = 0;
  for (auto _ : timing) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
    for (std::int32_t pass = 0; pass < state.step_count; ++pass) {
      sweep_once(state, factors, division);
      benchmark::ClobberMemory();
    }
    updates += std::int64_t{state.step_count} * 81;
  }
  count_updates(timing, updates);
}

// The steady sweep, from psi into psi_next twice (its two stores of each
// register), which no sweep reads.
void steady_floor(benchmark::State& timing) {
  throughput_floor(timing, [](SimulationState& state, const wavebox::sim::step::StepFactors& f,
                              const wavebox::sim::step::DivisionPlan& d) {
    wavebox::sim::step::steady_sweep_avx512(state.psi, state.psi_next, state.psi_next, f, d);
  });
}

// The strict floor: the steady sweep's instructions, none waiting for another
// (see unchained_step_avx512.cpp), the stores into grids no step reads.
void unchained_steady_floor(benchmark::State& timing) {
  throughput_floor(timing, [](SimulationState& state, const wavebox::sim::step::StepFactors& f,
                              const wavebox::sim::step::DivisionPlan& d) {
    wavebox::bench::unchained_steady_step_avx512(state.psi, state.psi_next, floor_copy.psi_next, f,
                                                 d);
  });
}

// The divider path's step: its sweep into psi_next, the corners, and the
// copy of another grid that the sweep does not write.
void divider_floor(benchmark::State& timing) {
  throughput_floor(timing, [](SimulationState& state, const wavebox::sim::step::StepFactors& f,
                              const wavebox::sim::step::DivisionPlan& d) {
    wavebox::sim::step::FormMemory memory;
    wavebox::sim::step::sweep_avx512(state.psi, state.psi_next, f, d, memory);
    wavebox::sim::step::reset_corners(state.psi_next, wavebox::sim::step::usual_grid_intervals);
    wavebox::sim::step::copy_rows_avx512(floor_copy.psi, floor_copy.psi_next);
  });
}

// The clock the cycles are counted in, as a rate of additions.
void dependent_additions(benchmark::State& timing) {
  for (auto _ : timing) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
    std::uint64_t value = 0;
    for (int r = 0; r < 100'000; ++r)
      asm volatile(".rept 100\n\tadd $1, %0\n\t.endr" : "+r"(value));
    benchmark::DoNotOptimize(value);
  }
  timing.counters["clock"] = benchmark::Counter(static_cast<double>(timing.iterations()) * 1e7,
                                                benchmark::Counter::kIsRate);
}
#endif

// One benchmark per step path the processor can run, then the integration
// as a run does it.
const bool registered = [] {
#if defined(__x86_64__) || defined(__i386__)
  if (wavebox::platform::processor_has_avx512f()) {
    benchmark::RegisterBenchmark("throughput_floor/avx512_divider", divider_floor)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("throughput_floor/avx512_steady", steady_floor)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("throughput_floor/avx512_steady_unchained", unchained_steady_floor)
        ->Unit(benchmark::kMillisecond);
  }
#endif
  for (const StepPath& path : wavebox::sim::step_paths()) {
    if (!path.supported()) continue;
    benchmark::RegisterBenchmark((std::string("full_integration/") + path.name).c_str(),
                                 full_integration, &path)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("full_integration/as_in_a_run", integration_of_a_run)
      ->Unit(benchmark::kMillisecond);
#if defined(__x86_64__) || defined(__i386__)
  // Last: a report takes its columns from the first benchmark it runs, and
  // this one has the clock alone.
  benchmark::RegisterBenchmark("core_clock/dependent_additions", dependent_additions);
#endif
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
