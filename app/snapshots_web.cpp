// The web build's snapshots of the run for the page's animation: the real
// part of every grid cell after the initial state and after every 900th
// step, and the level the run read, read by the host from the program's
// memory once the run has ended.
#include "snapshots_web.h"

#include <cstdint>

namespace wavebox::app {
namespace {

constexpr std::int32_t snapshot_every = 900;
// Steps 0, 900, ..., 90000 of a whole run.
constexpr int max_frames = 90000 / snapshot_every + 1;
constexpr int side = 11;  // the cells 0..10 of both axes

struct Snapshots {
  std::int32_t level = 0;  // the energy level the run read
  std::int32_t count = 0;
  std::int32_t steps[max_frames] = {};
  float real[max_frames][side * side] = {};
};
constinit Snapshots snapshots;

void take_snapshot(const sim::SimulationState& state, std::int32_t step) {
  if (step == 0) snapshots.level = state.energy_level;
  if (snapshots.count == max_frames) return;
  float* frame = snapshots.real[snapshots.count];
  // In Result.txt's order: the first index outer.
  for (int ix = 0; ix < side; ++ix) {
    for (int iy = 0; iy < side; ++iy) frame[ix * side + iy] = state.psi.cell[ix][iy].re;
  }
  snapshots.steps[snapshots.count++] = step;
}

}  // namespace

sim::StepObserver snapshot_observer() {
  return {take_snapshot, snapshot_every};
}

}  // namespace wavebox::app

// The host's view of the snapshots: the run's level, how many frames, their
// step numbers, and their values, 121 floats a frame.
extern "C" {
__attribute__((export_name("wavebox_snapshot_level"))) std::int32_t wavebox_snapshot_level() {
  return wavebox::app::snapshots.level;
}
__attribute__((export_name("wavebox_snapshot_count"))) std::int32_t wavebox_snapshot_count() {
  return wavebox::app::snapshots.count;
}
__attribute__((export_name("wavebox_snapshot_steps"))) const std::int32_t*
wavebox_snapshot_steps() {
  return wavebox::app::snapshots.steps;
}
__attribute__((export_name("wavebox_snapshot_values"))) const float* wavebox_snapshot_values() {
  return &wavebox::app::snapshots.real[0][0];
}
}
