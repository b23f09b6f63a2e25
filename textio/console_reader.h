// List-style input from the console input unit: whole lines, values found by
// the free-form entry rules, each converted to the item that receives it.
#pragma once

#include <initializer_list>

#include "textio/list_scanner.h"

namespace wavebox::textio {

// Performs one input statement on the console input unit. Returns when every
// item has been dealt with; a failure ends the run with its diagnostic.
void read_list(std::initializer_list<InputItem> items);

}  // namespace wavebox::textio
