// The quotient of the AVX2, AVX-512 and NEON sweeps against the division
// itself, bit for bit: the run's divisor and extreme ones, dividends of
// every kind.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/processor.h"
#include "sim/numerics/numerics.h"
#include "sim/numerics/simulation_state.h"
#include "sim/numerics/time_step_paths.h"
#include "tests/sim/sim_test_support.h"

// Dividends per divisor: the run's own divisor gets WAVEBOX_RUN_DIVIDENDS,
// every other one a tenth of that. The normal suite takes 10^7; the target
// sim_division_full (built on request) takes 10^8.
#ifndef WAVEBOX_RUN_DIVIDENDS
#define WAVEBOX_RUN_DIVIDENDS 10000000
#endif

namespace wavebox::sim {
namespace {

using testing::bits;

constexpr std::uint64_t run_dividends = WAVEBOX_RUN_DIVIDENDS;

std::uint64_t splitmix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Dividends of every kind: any bit pattern (every exponent, both signs,
// subnormals, infinities, NaNs with any payload), exponents at the edges of
// the band the reciprocal form takes, the special values themselves, and
// dividends whose quotient lies next to a midpoint between two doubles, where
// a wrong last correction would show.
class Dividends {
 public:
  Dividends(std::uint64_t seed, double divisor) : state_(seed), divisor_(divisor) {}

  double next() {
    const std::uint64_t r = splitmix(state_);
    const std::uint64_t sign = r & 0x8000000000000000ull;
    const std::uint64_t mantissa = r & 0x000FFFFFFFFFFFFFull;
    switch ((r >> 52) % 8) {
      case 0:
      case 1:
        return std::bit_cast<double>(splitmix(state_));  // any pattern
      case 2: {
        // Exponents within 4 of the band's edges, 2^-800 and 2^800.
        const std::uint64_t offset = (r >> 56) % 9;
        const std::uint64_t edge = ((r >> 55) & 1) != 0 ? 1023 + 800 : 1023 - 800;
        return std::bit_cast<double>(sign | ((edge + offset - 4) << 52) | mantissa);
      }
      case 3: {
        static constexpr double specials[] = {0.0,
                                              std::numeric_limits<double>::denorm_min(),
                                              std::numeric_limits<double>::min(),
                                              std::numeric_limits<double>::max(),
                                              std::numeric_limits<double>::infinity(),
                                              std::numeric_limits<double>::quiet_NaN(),
                                              0x1p-800,
                                              0x1p800,
                                              0x1.fffffffffffffp-801,
                                              0x1.0000000000001p800,
                                              0x1.fffffffffffffp-1023,
                                              1.0};
        const double special = specials[(r >> 56) % std::size(specials)];
        return std::bit_cast<double>(std::bit_cast<std::uint64_t>(special) | sign);
      }
      case 4: {
        // Signalling and quiet NaNs with payloads.
        const std::uint64_t payload = mantissa == 0 ? 1 : mantissa;
        return std::bit_cast<double>(sign | 0x7FF0000000000000ull | payload);
      }
      default: {
        // x = RN(s m) for m halfway between two doubles of the ordinary
        // range: x / s lies within an ulp or so of that midpoint.
        const std::uint64_t exponent = 1023 - 60 + (r >> 57) % 120;
        const double low = std::bit_cast<double>(sign | (exponent << 52) | mantissa);
        const double half_ulp = std::fabs(std::nextafter(low, 2.0 * low) - low) / 2.0;
        return divisor_ * low + divisor_ * half_ulp;
      }
    }
  }

 private:
  std::uint64_t state_;
  double divisor_;
};

struct NamedDivisor {
  std::string name;
  double value;
  bool run;  // the run's own divisor: it gets the most dividends
};

// The divisor s = dx^2 of 10^4 random levels (dx does not depend on the
// level, so that is one value), then extreme and ordinary others: the ends of
// the band the reciprocal form takes and just past them, the ends of the
// double range, zeros, infinities, a NaN, negative ones, and the divisors of
// the step tests.
std::vector<NamedDivisor> divisors() {
  std::set<std::uint64_t> run_divisors;
  std::uint64_t seed = 14;
  for (int i = 0; i < 10000; ++i) {
    auto state = testing::zeroed_state();
    state->energy_level = static_cast<std::int32_t>(splitmix(seed));
    derive_parameters(*state);
    run_divisors.insert(bits(step::step_factors(*state).s));
  }
  std::vector<NamedDivisor> all;
  all.reserve(run_divisors.size());
  for (const std::uint64_t pattern : run_divisors) {
    all.push_back({"run_" + std::to_string(all.size()), std::bit_cast<double>(pattern), true});
  }
  const std::pair<const char*, double> others[] = {
      {"negative_run", -std::bit_cast<double>(*run_divisors.begin())},
      {"band_low", 0x1p-200},
      {"band_high", 0x1p200},
      {"below_band", std::nextafter(0x1p-200, 0.0)},
      {"above_band", std::nextafter(0x1p200, 1e300)},
      {"band_low_odd", 0x1.3333333333333p-200},
      {"band_high_odd", -0x1.ccccccccccccdp199},
      {"smallest_normal", std::numeric_limits<double>::min()},
      {"largest", std::numeric_limits<double>::max()},
      {"smallest_subnormal", std::numeric_limits<double>::denorm_min()},
      {"zero", 0.0},
      {"minus_zero", -0.0},
      {"infinity", std::numeric_limits<double>::infinity()},
      {"nan", std::numeric_limits<double>::quiet_NaN()},
      {"one", 1.0},
      {"three", 3.0},
      {"tilted", 0.37 * 0.37},
      {"large", 3.0 * 3.0},
      {"seventh", -1.0 / 7.0},
  };
  for (const auto& [name, value] : others) all.push_back({name, value, false});
  return all;
}

using DivideAll = void (*)(const double*, double*, std::size_t, const step::DivisionPlan&);

struct VectorForm {
  const char* name;
  bool (*supported)();
  DivideAll divide;
};

const VectorForm forms[] = {
#if defined(__x86_64__) || defined(__i386__)
    {"avx2", platform::processor_has_avx2, step::divide_avx2},
    {"avx512", platform::processor_has_avx512f, step::divide_avx512},
#elif defined(__aarch64__)
    {"neon", platform::processor_has_fma, step::divide_neon},  // every 64-bit ARM processor
#endif  // wavebox's step is built for these two processor families only
};

class QuotientTest : public ::testing::TestWithParam<std::tuple<VectorForm, NamedDivisor>> {
 protected:
  void SetUp() override {
    if (!form().supported()) GTEST_SKIP() << form().name << " is not supported by this processor";
  }
  const VectorForm& form() const { return std::get<0>(GetParam()); }
  const NamedDivisor& divisor() const { return std::get<1>(GetParam()); }
};

TEST_P(QuotientTest, EqualsTheDivisionBitForBit) {
  const double s = divisor().value;
  const step::DivisionPlan plan = step::plan_division(s);
  const std::uint64_t count = divisor().run ? run_dividends : run_dividends / 10;
  Dividends dividends(0x5EED0000u + bits(s), s);

  constexpr std::size_t chunk = 1 << 14;
  std::vector<double> x(chunk);
  std::vector<double> quotient(chunk);
  std::uint64_t wrong = 0;
  for (std::uint64_t done = 0; done < count; done += chunk) {
    for (double& value : x) value = dividends.next();
    form().divide(x.data(), quotient.data(), chunk, plan);
    for (std::size_t i = 0; i < chunk; ++i) {
      const double expected = x[i] / s;
      if (bits(quotient[i]) != bits(expected) && ++wrong <= 5) {
        ADD_FAILURE() << std::hexfloat << x[i] << " / " << s << ": expected " << expected
                      << ", got " << quotient[i];
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
}

std::string quotient_name(
    const ::testing::TestParamInfo<std::tuple<VectorForm, NamedDivisor>>& param_info) {
  return std::string(std::get<0>(param_info.param).name) + "_" + std::get<1>(param_info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Divisors, QuotientTest,
                         ::testing::Combine(::testing::ValuesIn(forms),
                                            ::testing::ValuesIn(divisors())),
                         quotient_name);

// The reciprocal form checks its dividends a block at a time and divides the
// whole block again lane by lane when one lies outside the band. Each lane of
// a block of 32 takes in turn a dividend whose quotient the reciprocal form
// gets wrong, among dividends it takes, with the run's divisor: -0 (it makes
// +0), infinity and -10^308 (NaN for the infinities) and a subnormal (its
// last bit).
TEST(DivisionBlocks, ADividendOutsideTheBandInAnyLaneIsDividedThere) {
  auto state = testing::initial_state(1);
  const double s = step::step_factors(*state).s;
  const step::DivisionPlan plan = step::plan_division(s);
  const double outside[] = {-0.0, std::numeric_limits<double>::infinity(), -1e308,
                            std::bit_cast<double>(std::uint64_t{0x0001234567890ABC})};
  constexpr std::size_t block = 32;
  for (const VectorForm& form : forms) {
    if (!form.supported()) continue;
    for (const double odd : outside) {
      for (std::size_t lane = 0; lane < block; ++lane) {
        double x[block];
        double quotient[block];
        for (std::size_t i = 0; i < block; ++i) x[i] = 1.5 + static_cast<double>(i);
        x[lane] = odd;
        form.divide(x, quotient, block, plan);
        for (std::size_t i = 0; i < block; ++i) {
          EXPECT_EQ(bits(quotient[i]), bits(x[i] / s))
              << form.name << ", " << std::hexfloat << odd << " in lane " << lane << ", lane " << i;
        }
      }
    }
  }
}

TEST(DivisionPlan, TakesTheReciprocalForTheRunsDivisorWhereThereIsFma) {
  auto state = testing::initial_state(1);
  const step::DivisionPlan plan = step::plan_division(step::step_factors(*state).s);
  EXPECT_EQ(plan.by_reciprocal, platform::processor_has_fma());
  EXPECT_EQ(bits(plan.reciprocal), bits(1.0 / plan.s));
}

// Whether |1 - s r| >= 2^-54 for s in [1, 2) and r = RN(1/s), from the exact
// product of the integer significands: s = S 2^-52, r = R 2^-53 (R = 2^53 for
// s = 1), so 1 - s r = (2^105 - S R) 2^-105 and the question is whether
// |2^105 - S R| >= 2^51. S R is formed in 32-bit pieces.
bool reciprocal_is_coarse(double s) {
  const std::uint64_t big_s = (bits(s) & 0x000FFFFFFFFFFFFFull) | (1ull << 52);
  const double r = 1.0 / s;
  const std::uint64_t big_r =
      r == 1.0 ? (1ull << 53) : (bits(r) & 0x000FFFFFFFFFFFFFull) | (1ull << 52);
  const std::uint64_t s_high = big_s >> 32;
  const std::uint64_t s_low = big_s & 0xFFFFFFFFu;
  const std::uint64_t r_high = big_r >> 32;
  const std::uint64_t r_low = big_r & 0xFFFFFFFFu;
  // S R = high 2^64 + low.
  const std::uint64_t cross = s_high * r_low + s_low * r_high;  // < 2^64: 21 + 32 bits each
  const std::uint64_t low_product = s_low * r_low;
  std::uint64_t low = low_product + (cross << 32);
  std::uint64_t high = s_high * r_high + (cross >> 32) + (low < low_product ? 1 : 0);
  // 2^105 = (2^41) 2^64; the difference, as a sign and a 128-bit magnitude.
  const std::uint64_t target_high = 1ull << 41;
  std::uint64_t diff_high;
  std::uint64_t diff_low;
  if (high > target_high || (high == target_high && low > 0)) {
    diff_low = low;
    diff_high = high - target_high;
  } else {
    diff_low = 0 - low;
    diff_high = target_high - high - (low != 0 ? 1 : 0);
  }
  return diff_high != 0 || diff_low >= (1ull << 51);
}

TEST(DivisionPlan, RefusesDivisorsOutsideTheBandOrWithACoarseReciprocal) {
  const double refused[] = {0.0,
                            -0.0,
                            std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(),
                            std::nextafter(0x1p-200, 0.0),
                            std::nextafter(0x1p200, 1e300),
                            std::numeric_limits<double>::denorm_min()};
  for (const double s : refused) EXPECT_FALSE(step::plan_division(s).by_reciprocal) << s;

  // Divisors in [1, 2) whose reciprocal is off by 2^-54 or more, relatively,
  // and some that are closer: the check must tell them apart.
  if (!platform::processor_has_fma()) GTEST_SKIP() << "no FMA: every divisor is divided";
  int coarse = 0;
  int fine = 0;
  std::uint64_t seed = 54;
  for (int i = 0; i < 2000; ++i) {
    const double s = std::bit_cast<double>(0x3FF0000000000000ull | (splitmix(seed) >> 12));
    const bool coarse_reciprocal = reciprocal_is_coarse(s);
    EXPECT_EQ(step::plan_division(s).by_reciprocal, !coarse_reciprocal) << std::hexfloat << s;
    (coarse_reciprocal ? coarse : fine) += 1;
  }
  EXPECT_GT(coarse, 100);
  EXPECT_GT(fine, 100);
}

}  // namespace
}  // namespace wavebox::sim
