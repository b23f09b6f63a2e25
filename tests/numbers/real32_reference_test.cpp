// The real field against the reference on chosen pattern classes, and exact ties by integers.
#include "tests/numbers/real32_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "textio/number_format.h"

namespace {

using wavebox::testing::Real32Field;
using wavebox::testing::reference_real32_field;
using wavebox::textio::real32_field_width;
using wavebox::textio::render_real32;

constexpr std::uint32_t sign_bit = 0x80000000u;

Real32Field rendered(std::uint32_t bits) {
  char field[real32_field_width];
  render_real32(bits, field);
  Real32Field copy;
  std::memcpy(copy.data(), field, copy.size());
  return copy;
}

std::string as_text(const Real32Field& field) {
  return {field.data(), field.size()};
}

// Compares every pattern and describes the first few that differ.
void expect_matches_reference(const std::vector<std::uint32_t>& patterns) {
  std::size_t mismatches = 0;
  std::string shown;
  for (const std::uint32_t bits : patterns) {
    const Real32Field got = rendered(bits);
    const Real32Field want = reference_real32_field(bits);
    if (got == want) continue;
    if (++mismatches <= 10) {
      char line[80];
      std::snprintf(line, sizeof line, "\n  %08X: [%s] expected [%s]", static_cast<unsigned>(bits),
                    as_text(got).c_str(), as_text(want).c_str());
      shown += line;
    }
  }
  EXPECT_EQ(mismatches, 0u) << "of " << patterns.size() << " patterns" << shown;
}

std::uint32_t bits_nearest(const char* decimal) {
  return std::bit_cast<std::uint32_t>(static_cast<float>(std::strtod(decimal, nullptr)));
}

TEST(RealFieldMatchesReference, OnEveryBiasedExponentWithSeveralFractions) {
  const std::uint32_t fractions[] = {0x000000u, 0x000001u, 0x000002u, 0x000003u,
                                     0x123456u, 0x155555u, 0x2AAAAAu, 0x3FFFFFu,
                                     0x400000u, 0x654321u, 0x7FFFFEu, 0x7FFFFFu};
  std::vector<std::uint32_t> patterns;
  for (std::uint32_t biased_exponent = 0; biased_exponent < 256; ++biased_exponent) {
    for (const std::uint32_t fraction : fractions) {
      const std::uint32_t bits = (biased_exponent << 23) | fraction;
      patterns.push_back(bits);
      patterns.push_back(bits | sign_bit);
    }
  }
  expect_matches_reference(patterns);
}

// Around every power of ten, and around the points where rounding to 7
// digits (which decides the form) or to 8 digits (which the exponent form
// shows) carries into the next power: 2001 patterns each, both signs.
TEST(RealFieldMatchesReference, AroundEveryPowerOfTenAndEveryRoundingCarry) {
  constexpr std::uint32_t reach = 1000;
  const char* const boundary_forms[] = {"1e%d", "9.9999995e%d", "9.99999995e%d"};
  std::vector<std::uint32_t> patterns;
  for (int exponent = -46; exponent <= 39; ++exponent) {
    for (const char* form : boundary_forms) {
      char decimal[32];
      std::snprintf(decimal, sizeof decimal, form, exponent);
      const std::uint32_t centre = bits_nearest(decimal);
      const std::uint32_t first = centre > reach ? centre - reach : 0;
      for (std::uint32_t bits = first; bits <= centre + reach; ++bits) {
        patterns.push_back(bits);
        patterns.push_back(bits | sign_bit);
      }
    }
  }
  expect_matches_reference(patterns);
}

TEST(RealFieldMatchesReference, OnRandomPatternsFromAFixedSeed) {
  std::mt19937 generator(20240611u);
  std::vector<std::uint32_t> patterns;
  patterns.reserve(2000000);
  for (int i = 0; i < 1500000; ++i) patterns.push_back(static_cast<std::uint32_t>(generator()));
  // The fixed form covers only a few binary exponents; give it more draws.
  std::uniform_int_distribution<std::uint32_t> fixed_range(0x3DCCCCCDu, 0x4B189680u);
  for (int i = 0; i < 500000; ++i) {
    patterns.push_back(fixed_range(generator) | (generator() & sign_bit));
  }
  expect_matches_reference(patterns);
}

// A single whose exact value ends in a 5 right after its 7th or 8th
// significant digit. Its value is m / 2^j with m odd; the decimal digits are
// those of m * 5^j, which end in 5 whenever j > 0. Such a tie needs
// m * 5^j < 10^9, so j never exceeds 12. Singles from 2^24 up are even, so
// a tie among them would read d, 5 and k >= 1 zeros with d of 7 or 8 digits;
// its odd part (2d + 1) * 5^(k + 1) exceeds 2^24, so there is none.
struct Tie {
  std::uint32_t bits;
  std::uint64_t digits;  // all significant digits of the exact value
};

std::uint64_t power(std::uint64_t base, int exponent) {
  std::uint64_t result = 1;
  while (exponent-- > 0) result *= base;
  return result;
}

// A sample of every class of ties (scale 2^-j, 8 or 9 exact digits): both
// ends of the class and an even spread between them.
std::vector<Tie> sampled_ties() {
  constexpr std::uint64_t largest_significand = (1u << 24) - 1;
  constexpr std::uint64_t per_end = 1000;
  constexpr std::uint64_t spread = 4000;
  std::vector<Tie> ties;
  for (int j = 0; j <= 12; ++j) {
    const std::uint64_t five_power = power(5, j);
    for (int exact_digits = 8; exact_digits <= 9; ++exact_digits) {
      std::uint64_t low = (power(10, exact_digits - 1) + five_power - 1) / five_power;
      std::uint64_t high =
          std::min((power(10, exact_digits) - 1) / five_power, largest_significand);
      // With j = 0 the value is the integer m itself, which must end in 5.
      const std::uint64_t step = j == 0 ? 10 : 2;
      const std::uint64_t remainder = j == 0 ? 5 : 1;
      while (low <= high && low % step != remainder) ++low;
      while (high >= low && high % step != remainder) --high;
      if (low > high) continue;
      const std::uint64_t count = (high - low) / step + 1;
      const std::uint64_t stride = std::max<std::uint64_t>(1, count / spread);
      for (std::uint64_t index = 0; index < count; ++index) {
        if (index >= per_end && index + per_end < count && index % stride != 0) continue;
        const std::uint64_t m = low + index * step;
        const float value = std::ldexp(static_cast<float>(m), -j);  // exact: m < 2^24
        const std::uint32_t sign = (index % 2 == 0) ? 0 : sign_bit;
        ties.push_back({std::bit_cast<std::uint32_t>(value) | sign, m * five_power});
      }
    }
  }
  return ties;
}

TEST(RealFieldMatchesReference, OnExactDecimalTies) {
  const std::vector<Tie> ties = sampled_ties();
  ASSERT_GT(ties.size(), 50000u);
  std::vector<std::uint32_t> patterns;
  patterns.reserve(ties.size());
  for (const Tie& tie : ties) patterns.push_back(tie.bits);
  expect_matches_reference(patterns);
}

// The significant digits a field shows, without leading or trailing zeros.
std::string shown_digits(const Real32Field& field) {
  std::string digits;
  for (const char c : field) {
    if (c == 'E') break;
    if (c >= '0' && c <= '9' && !(digits.empty() && c == '0')) digits += c;
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return digits;
}

// Independent of printf: the exact digits rounded to the digits shown (7 in
// fixed form, 8 in exponent form), half to even, by integer arithmetic.
TEST(RealFieldOnExactTies, ShowsTheExactDigitsRoundedHalfToEven) {
  const std::vector<Tie> ties = sampled_ties();
  ASSERT_GT(ties.size(), 50000u);
  std::size_t mismatches = 0;
  std::string shown;
  for (const Tie& tie : ties) {
    const Real32Field field = rendered(tie.bits);
    const bool exponent_form = std::memchr(field.data(), 'E', field.size()) != nullptr;
    const int shown_count = exponent_form ? 8 : 7;
    const int exact_count = static_cast<int>(std::to_string(tie.digits).size());
    const std::uint64_t unit = power(10, exact_count - shown_count);
    std::uint64_t kept = tie.digits / unit;
    const std::uint64_t dropped = tie.digits % unit;
    if (2 * dropped > unit || (2 * dropped == unit && kept % 2 == 1)) ++kept;
    std::string want = std::to_string(kept);
    while (want.back() == '0') want.pop_back();
    if (shown_digits(field) != want && ++mismatches <= 10) {
      shown += "\n  " + as_text(field) + " from exact digits " + std::to_string(tie.digits);
    }
  }
  EXPECT_EQ(mismatches, 0u) << shown;
}

}  // namespace
