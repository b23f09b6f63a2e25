// The choice of the step path inside the run: the paths weighed by their
// times in the run's first steps, the fastest taking the rest.
#include <cstddef>

#include "platform/processor.h"
#include "sim/numerics/numerics.h"

namespace wavebox::sim {

namespace {

// Trials of a path: one untimed step (its code is then in the caches, as it
// is for the rest of the run), then steps_per_trial timed ones. Two rounds
// over every supported path first; then only the paths within a quarter of
// the fastest so far go on, for more rounds: the close ones need many short
// samples to part (AVX2 with the divider and AVX-512 lie within a tenth of
// each other on some processors), the far ones none. The least time of each
// path counts (the others are what interruptions and other processes cost).
// With the eight x86 paths all close, the weighing takes 14 rounds of 17
// steps each over the eight, 1904 of the run's steps at the most.
constexpr int first_rounds = 2;
constexpr int close_rounds = 12;
#if defined(__wasm__)
// A trial of 512 steps lasts some hundred microseconds, long enough for the
// coarse clock of a browser (as much as 100 microseconds a tick) to part the
// two paths.
constexpr int steps_per_trial = 512;
#else
constexpr int steps_per_trial = 16;
#endif

}  // namespace

void TimedStepper::start() {
  const std::span<const StepPath> paths = step_paths();
  started_ = true;
  if (const StepPath* forced = forced_step_path(); forced != nullptr) {
    choose(static_cast<std::size_t>(forced - paths.data()));
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    fastest_trial_[i] = ~0ull;
    in_trials_[i] = paths[i].supported();
  }
  path_ = 0;  // the plain path: always supported
}

void TimedStepper::choose(std::size_t path) {
  const std::span<const StepPath> paths = step_paths();
  chosen_path_ = path;
  chosen_ = &paths[path];
}

void TimedStepper::advance_in_trials(SimulationState& state) {
  const std::span<const StepPath> paths = step_paths();
  if (!started_) {
    start();
    if (chosen_ != nullptr) {
      advance(state);
      return;
    }
  }
  if (step_ == 1) trial_start_ = platform::processor_ticks();  // after the untimed step
  paths[path_].advance(state, memory_[path_]);
  if (++step_ <= steps_per_trial) return;
  end_trial(platform::processor_ticks() - trial_start_);
}

void TimedStepper::end_trial(unsigned long long taken) {
  const std::span<const StepPath> paths = step_paths();
  if (taken < fastest_trial_[path_]) fastest_trial_[path_] = taken;
  step_ = 0;
  const auto fastest = [this, paths] {
    std::size_t best = 0;
    for (std::size_t i = 1; i < paths.size(); ++i) {
      if (fastest_trial_[i] < fastest_trial_[best]) best = i;
    }
    return best;
  };
  do {
    if (++path_ < paths.size()) continue;
    path_ = 0;
    if (++round_ == first_rounds + close_rounds) {
      choose(fastest());
      return;
    }
    if (round_ == first_rounds) {
      const std::size_t best_path = fastest();
      const unsigned long long best = fastest_trial_[best_path];
      std::size_t left = 0;
      for (std::size_t i = 0; i < paths.size(); ++i) {
        in_trials_[i] = in_trials_[i] && fastest_trial_[i] - best <= best / 4;
        if (in_trials_[i]) ++left;
      }
      if (left == 1) {  // no other path is close: nothing left to part
        choose(best_path);
        return;
      }
    }
  } while (!in_trials_[path_]);
}

}  // namespace wavebox::sim
