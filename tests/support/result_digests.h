// The SHA-256 of the whole Result.txt (121 records, 4961 bytes) of a few
// levels: a fixed oracle that every build must meet, whatever the others do.
//
// The digests were not taken from wavebox's output. They come from
// tests/sim/reference_result_test.cpp, which computes each file on its own:
// the initial grid from MPFR's correctly rounded sine and cosine, a plain
// loop of the 90000 steps in the general complex formula, and a renderer
// whose digits are MPFR's. That test checks every row again, so a row can be
// added by running it with an empty digest and reading the digest it prints.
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

inline constexpr std::array<ResultDigest, 6> result_digests = {{
    {1, "17ea39f1d3fe7025d88d3dce3154cd14e47e9ea0b9fc328bb609457b587b8e2f"},
    {3, "a5057bfac8975cffcd276a8784fbccda3d313e8f82feacd8eeb592c49ad6159b"},
    {0, "683ad179c39829d3fd905fe14dbd5a66c35c977291bd0f9b6337807bccf57ccf"},
    {-7, "c9de76461e511b14c8f12d73ab41c0e7c1a82a0f9705800672e9418cb79dc242"},
    {2147483647, "e2f310c25fb42833adb9fb745b811f4bd2c650e37fbf47a670b23a0244185e2a"},
    {-2147483647 - 1, "768caeaff8d9d0bfc0738268a70d5eb5d814923d764682ab98dea17f695308f2"},
}};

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
