// The connect statement that reaches a named file, and the closing of units
// at the end of the run.
#pragma once

#include "textio/unit_table.h"

namespace wavebox::textio {

// Closes one connection as at the end of the run: a file handle is closed,
// a standard handle stays open (held input bytes are given back to it), and
// the unit is left not connected.
void close_unit(UnitConnection& unit);

// Closes every connected unit that is not busy, in ascending unit number.
void close_all_units();

}  // namespace wavebox::textio
