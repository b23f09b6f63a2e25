// List-style output: items laid out as records of at most 80 characters, a
// record handed to the unit's sink the moment it is complete.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wavebox::textio {

// Starts an output statement on the unit and opens its first record. The
// console output unit is connected on its first use.
void begin_list_output(int number);
// Appends a text item: written byte for byte, no quotes.
void put_text(const char* bytes, std::size_t length);
// Appends a signed 32-bit integer item (12 columns).
void put_int32(std::int32_t value);
// Appends an IEEE single item, given by its bit pattern (15 columns).
void put_real32(std::uint32_t bits);
// Ends the statement: writes the open record and releases the unit.
void end_list_output();

}  // namespace wavebox::textio
