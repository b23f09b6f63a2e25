// The connect statement that reaches a named file, and the implicit
// connection of the console units.
#pragma once

#include <cstddef>
#include <string_view>

#include "textio/unit_table.h"

namespace wavebox::textio {

// The STATUS of a connect statement, decoded.
enum class OpenStatus { absent = 0, old = 1, new_file = 2, scratch = 3, unknown = 4, replace = 5 };

// Decodes a STATUS value: matched after upper-casing and removing trailing
// blanks (leading blanks stay). Returns false for any other value.
bool decode_status(std::string_view value, OpenStatus& status);

// The connect statement: connects unit `number` to the named file. A unit already
// connected to that same file (under any spelling) is left as it is; one
// connected to another file is closed first. A regular file that the
// statement emptied ("REPLACE") is watched: a later connect ends the run
// with the open failure when its size is no longer what the run wrote to
// it. A failure ends the run.
void open_unit(int number, std::string_view file, std::string_view status_value);

// Ends the run with the open failure, as a repeated connect would, when the
// unit is connected by a name that no longer names its file (another
// process moved, deleted or replaced it); nothing is written under the name.
// Likewise when a watched file's bytes, read back, are not those the run
// wrote to it (another process emptied or overwrote it in place). A unit
// not connected, on a standard stream or on a scratch file passes.
void confirm_unit_name(int number);

// The first connection of a unit that the caller has already taken: the
// file opened by status, locked, emptied for "REPLACE". Used by the connect
// statement and by the console units redirected through RTE_READ/RTE_PRINT.
void connect_file(UnitConnection& unit, std::string_view file, OpenStatus status);

// Connects console unit -4 or -1 implicitly: to the file named by RTE_READ or
// RTE_PRINT, else to standard input or output.
void connect_console_unit(UnitConnection& unit);

}  // namespace wavebox::textio
