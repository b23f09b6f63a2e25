// The web build's snapshots of the run for the page's animation: the real
// part of every grid cell after the initial state and after every 900th
// step, and the level, grid side and step count the run took, read by the
// host from the program's memory once the run has ended.
#include "snapshots_web.h"

#include <cstdint>

namespace wavebox::app {
namespace {

constexpr std::int32_t snapshot_every = 900;
// Room for the frames of a whole run, with some to spare: the grid and the
// step count are the run's own, known once it has taken its parameters. A
// run whose frames do not fit keeps the first ones.
constexpr std::int32_t frame_room = 128;
constexpr std::int32_t value_room = 16384;

struct Snapshots {
  std::int32_t level = 0;       // the energy level the run read
  std::int32_t side = 0;        // grid points along each axis
  std::int32_t step_count = 0;  // the steps of the whole run
  std::int32_t count = 0;
  std::int32_t steps[frame_room] = {};
  float real[value_room] = {};  // `count` frames of side x side values
};
constinit Snapshots snapshots;

void take_snapshot(const sim::SimulationState& state, std::int32_t step) {
  if (step == 0) {
    snapshots.level = state.energy_level;
    snapshots.side = state.grid_intervals + 1;
    snapshots.step_count = state.step_count;
  }
  const std::int32_t side = snapshots.side;
  if (snapshots.count == frame_room || (snapshots.count + 1) * side * side > value_room) return;
  float* frame = &snapshots.real[snapshots.count * side * side];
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

// The host's view of the snapshots: the run's level, grid side and step
// count, how many frames, their step numbers, and their values, side x side
// floats a frame.
extern "C" {
__attribute__((export_name("wavebox_snapshot_level"))) std::int32_t wavebox_snapshot_level() {
  return wavebox::app::snapshots.level;
}
__attribute__((export_name("wavebox_snapshot_side"))) std::int32_t wavebox_snapshot_side() {
  return wavebox::app::snapshots.side;
}
__attribute__((export_name("wavebox_snapshot_step_count"))) std::int32_t
wavebox_snapshot_step_count() {
  return wavebox::app::snapshots.step_count;
}
__attribute__((export_name("wavebox_snapshot_count"))) std::int32_t wavebox_snapshot_count() {
  return wavebox::app::snapshots.count;
}
__attribute__((export_name("wavebox_snapshot_steps"))) const std::int32_t*
wavebox_snapshot_steps() {
  return wavebox::app::snapshots.steps;
}
__attribute__((export_name("wavebox_snapshot_values"))) const float* wavebox_snapshot_values() {
  return wavebox::app::snapshots.real;
}
}
