// The SHA-256 of the whole Result.txt of a few levels, a fixed oracle that
// every build must meet: the table result_digests, written from
// tests/support/result_digests.txt (which says where the digests come from),
// and how the tests name and show a row.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>

namespace wavebox::testing {

struct ResultDigest {
  std::int32_t level;
  const char* sha256;
};

}  // namespace wavebox::testing

#include "tests/support/result_digests_table.h"

namespace wavebox::testing {

// A test name for the level: "level_minus7" for -7. Not a bare number, which
// CTest would replace by the parameter's bytes.
inline std::string level_name(std::int32_t level) {
  const std::string digits = std::to_string(level);
  return level < 0 ? "level_minus" + digits.substr(1) : "level_" + digits;
}

// How GoogleTest shows a row: by its level, not by its bytes (which hold a
// pointer, and would make the test's name differ from build to build).
inline void PrintTo(const ResultDigest& row, std::ostream* out) {
  *out << "level " << row.level;
}

}  // namespace wavebox::testing
