// The closing of units: one connection as at the end of the run, and every
// unit at once, the closer the run-time's finish routine calls.
#pragma once

#include "textio/unit_connection.h"

namespace wavebox::textio {

// Closes one connection as at the end of the run: a file handle is closed,
// a standard handle stays open (held input bytes are given back to it), and
// the unit is left not connected.
void close_unit(UnitConnection& unit);

// Closes every connected unit that is not busy, in ascending unit number:
// the closer every entry point hands to the run-time's start-up.
void close_all_units();

}  // namespace wavebox::textio
