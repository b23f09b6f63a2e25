// The truth rule for the RTE... flag variables, and the variables read as
// they are.
#include "runtime/environment.h"

#include <cstdlib>

namespace wavebox::runtime {

bool is_true_value(const char* value) {
  if (value == nullptr || *value == '\0') return false;
  switch (*value) {
    case 't':
    case 'T':
    case 'y':
    case 'Y':
      return true;
    default:
      break;
  }
  // All digits, and at least one of them not zero: any length reads as a
  // non-zero number without the risk of an overflowing conversion.
  bool non_zero = false;
  for (const char* c = value; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    if (*c != '0') non_zero = true;
  }
  return non_zero;
}

bool env_flag(const char* name) {
  return is_true_value(std::getenv(name));
}

const char* env_value(const char* name) {
  return std::getenv(name);
}

const char* step_path_variable() {
  return std::getenv("WAVEBOX_STEP_PATH");
}

}  // namespace wavebox::runtime
