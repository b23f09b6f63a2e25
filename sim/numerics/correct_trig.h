// sin and cos of a double, correctly rounded to nearest, the same bits on every platform.
#pragma once

#include <cstdint>
#include <vector>

namespace wavebox::sim {

// sin(a) and cos(a) rounded to the nearest double, ties to even, computed
// in integer arithmetic alone, so that no C library's last bits reach the
// initial grid. Every finite argument is handled; an infinite one gives NaN,
// and a NaN is passed on.
double correctly_rounded_sin(double a);
double correctly_rounded_cos(double a);

// The pieces behind the two functions, open to their tests.
namespace correct_trig_detail {

enum class Function { sine, cosine };

// A correctly rounded result and the number of fraction bits of the
// evaluation that settled its rounding (0 where no evaluation was needed:
// zeros, tiny arguments, Inf and NaN).
struct Evaluation {
  double value;
  int fraction_bits;
};

// The precision the first attempt works with; each retry doubles it.
inline constexpr int first_fraction_bits = 128;

// `function` of `a`, trying `first_bits` fraction bits first (a multiple of
// 32, at least 32). The result does not depend on `first_bits`; only how
// many retries it takes does.
Evaluation evaluate(Function function, double a, int first_bits);

// pi/2 times 2^fraction_bits, as a little-endian array of 32-bit limbs
// without leading zero limbs. It lies within 2 of the exact product.
std::vector<std::uint32_t> scaled_half_pi(int fraction_bits);

}  // namespace correct_trig_detail
}  // namespace wavebox::sim
