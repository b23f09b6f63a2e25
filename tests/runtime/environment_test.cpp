// The truth rule shared by every RTE flag variable.
#include "runtime/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace wavebox::testing {
namespace {

void set_variable(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);  // an empty value removes the variable
#else
  if (*value == '\0') {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
#endif
}

TEST(TruthRule, FlagValues) {
  struct Row {
    const char* value;
    bool truth;
  };
  const Row rows[] = {
      {"T", true},
      {"true", true},
      {"y", true},
      {"Yes", true},
      {"1", true},
      {"10", true},
      {"007", true},
      {"0", false},
      {"00", false},
      {"no", false},
      {"1x", false},
      {"", false},
      {" 1", false},
      {" T", false},
      {"-1", false},
      {"false", false},
      {"99999999999999999999999", true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(runtime::is_true_value(row.value), row.truth) << '"' << row.value << '"';
  }
  EXPECT_FALSE(runtime::is_true_value(nullptr));  // unset
}

TEST(TruthRule, UnsetVariableIsFalse) {
  set_variable("RTE_TEST_FLAG", "");
  EXPECT_FALSE(runtime::env_flag("RTE_TEST_FLAG"));
  set_variable("RTE_TEST_FLAG", "yes");
  EXPECT_TRUE(runtime::env_flag("RTE_TEST_FLAG"));
  set_variable("RTE_TEST_FLAG", "");
}

}  // namespace
}  // namespace wavebox::testing
