// The web build's snapshots of the run, taken for the page's animation.
#pragma once

namespace wavebox::app {

// Has the run record the real part of its grid every 900th step.
void take_snapshots();

}  // namespace wavebox::app
