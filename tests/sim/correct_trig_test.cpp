// wavebox's own sin and cos against MPFR's correctly rounded ones, bit for
// bit: random arguments of every exponent, arguments near multiples of pi/2,
// tiny, subnormal and special ones, published hard cases, the arguments of
// the run itself, and the retries that settle a rounding.
#include "sim/numerics/correct_trig.h"

#include <gmp.h>
#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "sim/numerics/simulation_state.h"
#include "tests/sim/sim_test_support.h"

namespace wavebox::sim {
namespace {

using correct_trig_detail::evaluate;
using correct_trig_detail::Function;
using testing::bits;
using testing::last_index;

// MPFR rounds the exact sine or cosine once, to the 53 bits of a double;
// the argument and the result pass between double and MPFR exactly.
double mpfr_reference(Function function, double a) {
  mpfr_t x;
  mpfr_t y;
  mpfr_init2(x, 53);
  mpfr_init2(y, 53);
  mpfr_set_d(x, a, MPFR_RNDN);
  if (function == Function::sine) {
    mpfr_sin(y, x, MPFR_RNDN);
  } else {
    mpfr_cos(y, x, MPFR_RNDN);
  }
  const double result = mpfr_get_d(y, MPFR_RNDN);
  mpfr_clear(x);
  mpfr_clear(y);
  return result;
}

double ours(Function function, double a) {
  return function == Function::sine ? correctly_rounded_sin(a) : correctly_rounded_cos(a);
}

constexpr Function both[] = {Function::sine, Function::cosine};

const char* name(Function function) {
  return function == Function::sine ? "sin" : "cos";
}

// Compares both functions at `a`; true when both agree.
bool agrees_with_mpfr(double a) {
  bool agree = true;
  for (const Function function : both) {
    const double expected = mpfr_reference(function, a);
    const double got = ours(function, a);
    if (bits(got) != bits(expected)) {
      ADD_FAILURE() << name(function) << "(" << std::hexfloat << a << ") gave " << got
                    << ", correctly rounded is " << expected;
      agree = false;
    }
  }
  return agree;
}

std::uint64_t sweep_size(std::uint64_t usual) {
#ifdef WAVEBOX_SANITIZED
  // Under the sanitizers the sweep looks for memory faults, which an eighth
  // of the sample finds as well; the normal build proves every bit.
  usual /= 8;
#endif
  // WAVEBOX_TRIG_SWEEP multiplies the random sweeps for a longer run.
  const char* factor = std::getenv("WAVEBOX_TRIG_SWEEP");
  if (factor == nullptr) return usual;
  return usual * std::max<std::uint64_t>(1, std::strtoull(factor, nullptr, 10));
}

// A double with the given biased exponent field and random sign and fraction.
double random_double(std::mt19937_64& generator, std::uint64_t biased_exponent) {
  const std::uint64_t random = generator();
  const std::uint64_t sign = random >> 63;
  const std::uint64_t fraction = random & ((std::uint64_t{1} << 52) - 1);
  return std::bit_cast<double>((sign << 63) | (biased_exponent << 52) | fraction);
}

// `per_exponent` random arguments for each exponent field from `first` to
// `last`; stops early after 20 disagreements.
void sweep_exponents(std::uint64_t first, std::uint64_t last, std::uint64_t per_exponent,
                     std::mt19937_64& generator) {
  std::uint64_t failures = 0;
  for (std::uint64_t e = first; e <= last && failures < 20; ++e) {
    for (std::uint64_t k = 0; k < per_exponent; ++k) {
      if (!agrees_with_mpfr(random_double(generator, e))) ++failures;
    }
  }
}

// Exponent field 996 is 2^-27: below it the results are a and 1 without a
// series, from there to 1023 + 32 (|a| < 2^33) the series decides.
TEST(CorrectTrig, MatchesMpfrForRandomArgumentsOfEveryExponentTheRunCanProduce) {
  std::mt19937_64 generator(20240611u);
  sweep_exponents(0, 995, sweep_size(16), generator);
  sweep_exponents(996, 1023 + 32, sweep_size(12000), generator);
}

TEST(CorrectTrig, MatchesMpfrForRandomArgumentsUpToTheLargestDouble) {
  std::mt19937_64 generator(7u);
  sweep_exponents(1023 + 33, 2046, sweep_size(24), generator);
  EXPECT_TRUE(agrees_with_mpfr(std::numeric_limits<double>::max()));
  EXPECT_TRUE(agrees_with_mpfr(-std::numeric_limits<double>::max()));
}

// The doubles nearest k pi/2, where the result is smallest (sine or cosine
// near 0) and the reduction loses the most bits, and their neighbours.
TEST(CorrectTrig, MatchesMpfrNearMultiplesOfHalfPi) {
  mpfr_t multiple;
  mpfr_init2(multiple, 256);
  std::vector<std::uint64_t> ks;
  for (std::uint64_t k = 1; k <= 10000; ++k) ks.push_back(k);
  std::mt19937_64 generator(99u);
  // k pi/2 < 2^33 for k up to about 5.4e9.
  std::uniform_int_distribution<std::uint64_t> large(10001, 5'400'000'000);
  for (std::uint64_t i = 0; i < sweep_size(20000); ++i) ks.push_back(large(generator));
  std::uint64_t failures = 0;
  for (const std::uint64_t k : ks) {
    mpfr_const_pi(multiple, MPFR_RNDN);
    mpfr_mul_d(multiple, multiple, static_cast<double>(k), MPFR_RNDN);  // k < 2^53
    mpfr_div_2ui(multiple, multiple, 1, MPFR_RNDN);
    const double nearest = mpfr_get_d(multiple, MPFR_RNDN);
    double a = std::nextafter(std::nextafter(nearest, 0.0), 0.0);
    for (int step = 0; step < 5 && failures < 20; ++step) {
      if (!agrees_with_mpfr(a)) ++failures;
      if (!agrees_with_mpfr(-a)) ++failures;
      a = std::nextafter(a, std::numeric_limits<double>::infinity());
    }
  }
  mpfr_clear(multiple);
}

TEST(CorrectTrig, SignedZerosTinyAndSubnormalArguments) {
  const double smallest = std::numeric_limits<double>::denorm_min();
  const double normal = std::numeric_limits<double>::min();
  const double edge = std::ldexp(1.0, -27);  // where the series takes over
  const double cases[] = {0.0,
                          smallest,
                          2 * smallest,
                          std::nextafter(normal, 0.0),
                          normal,
                          std::ldexp(1.0, -500),
                          std::nextafter(edge, 0.0),
                          edge,
                          std::nextafter(edge, 1.0),
                          std::ldexp(1.0, -26),
                          std::sqrt(std::ldexp(1.0, -53)),
                          std::ldexp(1.0, -24)};
  for (const double a : cases) {
    EXPECT_TRUE(agrees_with_mpfr(a));
    EXPECT_TRUE(agrees_with_mpfr(-a));
  }
  // The sign of a zero survives the sine; the cosine of either zero is 1.
  EXPECT_EQ(bits(correctly_rounded_sin(-0.0)), bits(-0.0));
  EXPECT_EQ(bits(correctly_rounded_sin(0.0)), bits(0.0));
  EXPECT_EQ(bits(correctly_rounded_cos(-0.0)), bits(1.0));
}

TEST(CorrectTrig, InfinitiesAndNanGiveNan) {
  const double inf = std::numeric_limits<double>::infinity();
  for (const double a : {inf, -inf, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_TRUE(std::isnan(correctly_rounded_sin(a))) << a;
    EXPECT_TRUE(std::isnan(correctly_rounded_cos(a))) << a;
  }
}

// Arguments whose results lie closest to a rounding boundary, from V.
// Lefevre's search (testlibm data, update of 2020-11-27, 46 to 59 equal bits
// after the round bit on [0, pi]) as listed by the CORE-MATH project, four
// cosine cases reported in llvm/llvm-project pull request 96591, and the
// double closest to a multiple of pi/2 (Muller et al., Handbook of
// Floating-Point Arithmetic, table 11.1).
TEST(CorrectTrig, MatchesMpfrForPublishedHardCases) {
  const double cases[] = {
      // sine
      0x1.005023d32fee5p+1, 0x1.00874a5f9fc33p-13, 0x1.039d88c480fccp-22, 0x1.0192deafac33fp+0,
      0x1.184a0aa58191dp-24, 0x1.30c7efbee12acp-24, 0x1.598bae9e632f6p-7, 0x1.1398b2271821p+0,
      0x1.4bcc0c8872f76p+1, 0x1.6ebdedd37ba17p+1, 0x1.6a8730cd13abcp-1, 0x1.6f623e27cdb79p-1,
      // cosine
      0x1.00147eec5cfa5p+0, 0x1.00a33764a0a83p-7, 0x1.0f876ccdf6cd6p-25, 0x1.2c2fc595456a4p-25,
      0x1.465655f122ff4p-25, 0x1.0bbb307acafdbp-24, 0x1.062a2f8ff7e5p+0, 0x1.35b3a711dc35ap-1,
      0x1.673b9fe297c3ep+0, 0x1.6b87ec3ad8729p+0, 0x1.fe81868fc47fep+1, 0x1.0da8cc189b47dp-10,
      0x1.da1838053b866p+5,
      // reduction
      0x1.6ac5b262ca1ffp+849};
  for (const double a : cases) {
    EXPECT_TRUE(agrees_with_mpfr(a));
    EXPECT_TRUE(agrees_with_mpfr(-a));
  }
}

// Every argument n pi x / L of the initial grid, for the levels the result
// file tests use and a spread over all 32-bit levels. The axes and pi do
// not depend on the level.
TEST(CorrectTrig, MatchesMpfrForTheArgumentsOfTheRun) {
  const auto state = testing::initial_state(1);
  std::vector<std::int32_t> levels;
  for (std::int32_t level = -50; level <= 2000; ++level) levels.push_back(level);
  std::mt19937 generator(20240611u);
  for (int k = 0; k < 3000; ++k) levels.push_back(static_cast<std::int32_t>(generator()));
  levels.push_back(std::numeric_limits<std::int32_t>::max());
  levels.push_back(std::numeric_limits<std::int32_t>::min());
  std::uint64_t failures = 0;
  for (const std::int32_t level : levels) {
    const double c = static_cast<double>(level) * state->pi;
    for (int i = 0; i <= last_index && failures < 20; ++i) {
      const double a = (c * static_cast<double>(state->x_axis(i).re)) / state->box_length;
      if (!agrees_with_mpfr(a)) ++failures;
    }
  }
}

// Starting far too low makes every argument go through the retries: each
// must still give MPFR's result, settled only at a precision that can.
TEST(CorrectTrig, RetriesWithMorePrecisionGiveTheCorrectlyRoundedResult) {
  std::mt19937_64 generator(5u);
  std::set<int> precisions;
  for (std::uint64_t e = 1023 - 27; e <= 1023 + 32; ++e) {
    for (int k = 0; k < 200; ++k) {
      const double a = random_double(generator, e);
      for (const Function function : both) {
        const correct_trig_detail::Evaluation low = evaluate(function, a, 32);
        ASSERT_EQ(bits(low.value), bits(mpfr_reference(function, a)))
            << name(function) << "(" << std::hexfloat << a << ")";
        // 32 bits can never settle a 53-bit rounding.
        EXPECT_GT(low.fraction_bits, 32);
        precisions.insert(low.fraction_bits);
      }
    }
  }
  // Some arguments needed more than one retry.
  EXPECT_GE(precisions.size(), 2u);
}

// pi/2 2^bits from Machin's formula lies within 2 of MPFR's value, whose
// floor is f: the integer is one of f - 1 .. f + 2.
TEST(CorrectTrig, HalfPiAgreesWithMpfr) {
  mpfr_t half_pi;
  mpz_t exact;
  mpz_t ours_scaled;
  mpz_init(exact);
  mpz_init(ours_scaled);
  for (const int fraction_bits : {0, 1, 31, 32, 33, 64, 100, 227, 1000, 2210, 5000}) {
    mpfr_init2(half_pi, fraction_bits + 128);
    mpfr_const_pi(half_pi, MPFR_RNDN);
    mpfr_mul_2si(half_pi, half_pi, fraction_bits - 1, MPFR_RNDN);
    mpfr_get_z(exact, half_pi, MPFR_RNDD);
    mpfr_clear(half_pi);
    const std::vector<std::uint32_t> limbs = correct_trig_detail::scaled_half_pi(fraction_bits);
    mpz_import(ours_scaled, limbs.size(), -1, sizeof(std::uint32_t), 0, 0, limbs.data());
    mpz_sub(ours_scaled, ours_scaled, exact);
    EXPECT_GE(mpz_cmp_si(ours_scaled, -1), 0) << fraction_bits;
    EXPECT_LE(mpz_cmp_si(ours_scaled, 2), 0) << fraction_bits;
    // No leading zero limb.
    ASSERT_FALSE(limbs.empty());
    EXPECT_NE(limbs.back(), 0u);
  }
  mpz_clear(exact);
  mpz_clear(ours_scaled);
}

}  // namespace
}  // namespace wavebox::sim
