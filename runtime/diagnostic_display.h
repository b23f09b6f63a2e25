// Where a diagnostic's block goes.
#pragma once

#include <cstddef>

namespace wavebox::runtime {

// Shows one block (the line, and behind it the traceback): appended to the
// file RTE_DIAGNOSTIC_LOG_FILE names, then written to standard error unless
// RTE_DISABLE_DIAGNOSTIC_DISPLAY is true.
void show_block(const char* block, std::size_t length);

}  // namespace wavebox::runtime
