// Shell commands a test asks about the machine: whether one succeeds, what
// one prints, and whether strace can hold the program under test here.
#pragma once

#include <string>

namespace wavebox::testing {

// Whether a shell command succeeds, its output thrown away.
bool command_succeeds(const std::string& command);
// What a shell command prints on standard output, less a last line end.
std::string command_output(const std::string& command);
// Why strace cannot fail or hold the calls of the program under test here
// ("skipped: ..."), or "" when it can.
std::string strace_skip_reason();

}  // namespace wavebox::testing
