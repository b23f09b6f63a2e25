// What the tests see of the unit table and do to it, beyond the statements'
// own use.
#pragma once

namespace wavebox::textio {

// How many statements wait in lookup_unit because the finish routine has
// begun; lets a test see that a statement is held there.
int statements_held_at_finish();
// Forgets every unit without closing anything, for tests that run many
// statements in one process.
void reset_units();

}  // namespace wavebox::textio
