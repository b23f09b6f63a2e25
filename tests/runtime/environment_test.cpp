// The truth rule shared by every RTE flag variable.
#include "runtime/environment.h"

#include <gtest/gtest.h>

namespace wavebox::testing {
namespace {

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
  unsetenv("RTE_TEST_FLAG");
  EXPECT_FALSE(runtime::env_flag("RTE_TEST_FLAG"));
  setenv("RTE_TEST_FLAG", "yes", 1);
  EXPECT_TRUE(runtime::env_flag("RTE_TEST_FLAG"));
  unsetenv("RTE_TEST_FLAG");
}

}  // namespace
}  // namespace wavebox::testing
