// The web build's snapshots of the run, taken for the page's animation.
#pragma once

#include "sim/driver/driver.h"

namespace wavebox::app {

// The observer that records the real part of the run's grid every 900th
// step.
sim::StepObserver snapshot_observer();

}  // namespace wavebox::app
