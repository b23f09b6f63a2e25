// The unit table: one connection per unit number that has been used, kept
// for the whole run in a fixed pool, and each statement's hold on its unit.
#pragma once

#include "platform/platform.h"
#include "textio/unit_connection.h"

namespace wavebox::textio {

// Takes the unit for a statement: finds or creates its connection and marks
// it busy. Once the finish routine has begun, the statement waits here for
// the process exit instead.
UnitConnection& lookup_unit(int number);
// Gives the unit back at the end of a statement.
void release_unit(UnitConnection& unit);
// Closes the unit's handle (a standard handle stays open), forgets the
// connection and gives the unit back: a connect that failed leaves nothing.
void discard_connection(UnitConnection& unit);

// Whether the statement in progress on this thread holds the unit: a
// console signal's handler that interrupts it must not wait for it.
bool taken_by_this_thread(const UnitConnection& unit);

// The connection of a unit, or nullptr when the unit was never used.
UnitConnection* find_unit(int number);

// Whether a connected unit other than `unit` has the file of this identity
// open by a name of its own (a console unit sent to a file, the result
// file). Units on the standard streams are not counted.
bool file_held_by_another_unit(const UnitConnection& unit, const platform::FileIdentity& identity);

// How many units the table can hold; wavebox uses three.
inline constexpr int max_units = 8;
// Every unit used so far, in ascending unit number. Returns the count.
int units_in_order(UnitConnection* (&out)[max_units]);

}  // namespace wavebox::textio
