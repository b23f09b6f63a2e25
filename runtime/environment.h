// The run-time's configuration: environment variables (RTE... and
// WAVEBOX_STEP_PATH), read when they are needed, one truth rule for every flag.
#pragma once

namespace wavebox::runtime {

// True when the value begins with t, T, y or Y, or is all decimal digits
// reading as a non-zero number. Empty and absent values are false.
bool is_true_value(const char* value);

// The truth of a flag variable; an unset variable is false.
bool env_flag(const char* name);

// The value of a variable (for wavebox, one that names a file), or nullptr
// when it is unset. An empty value still counts as set.
const char* env_value(const char* name);

// WAVEBOX_STEP_PATH, the name of the step path a run must take, or nullptr
// when it is unset.
const char* step_path_variable();

}  // namespace wavebox::runtime
