// sin and cos of a double, correctly rounded to nearest: an exact reduction by
// pi/2 and a fixed-point Taylor series in 32-bit integer limbs, retried with
// twice the precision until the error bound settles the rounding.
//
// Why it is correct (Ziv's strategy). Each attempt with F fraction bits
// yields an integer V and a bound E such that |V 2^-F - f(y)| < E 2^-F,
// where f(y) is sin or cos of the exactly reduced argument. Rounding to
// nearest is monotonic, so when V - E and V + E round to the same double,
// the exact value rounds to it too: a result is only returned once this is
// proven. Otherwise F doubles. E 2^-F tends to 0, and sin a and cos a of a
// nonzero double a are transcendental (Lindemann-Weierstrass: a is a
// nonzero algebraic number), so neither is a double nor the midpoint of two:
// some finite F always decides. No table of hard cases is relied on; the
// complete list of hard-to-round cases of sin and cos over all doubles is
// not known (P. Zimmermann, llvm/llvm-project pull request 95736, 2024).
// The first attempt, 128 bits, settles nearly every argument: in testing,
// 2.4 million sines and cosines of random arguments in [2^-27, 2^33), those
// of the doubles nearest k pi/2 for k < 10^5, and the cosine of the double
// closest to a multiple of pi/2, about 2^-61 (Muller et al., Handbook of
// Floating-Point Arithmetic, table 11.1). Some published hard cases take
// the second attempt.
//
// pi/2 comes from Machin's formula, computed once at the precision nearly
// every attempt needs and afresh for any attempt that needs more, so there
// is no table to run out of.
#include "sim/numerics/correct_trig.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace wavebox::sim {
namespace correct_trig_detail {
namespace {

// A natural number in little-endian 32-bit limbs, never with a leading zero
// limb (zero is the empty array). Products of two limbs fit 64 bits, so
// no wider integer type is needed on any target.
using Limbs = std::vector<std::uint32_t>;
constexpr int limb_bits = 32;

void trim(Limbs& n) {
  while (!n.empty() && n.back() == 0) n.pop_back();
}

std::size_t limb_index(int bit) {
  return static_cast<std::size_t>(bit / limb_bits);
}

int bit_length(const Limbs& n) {
  if (n.empty()) return 0;
  return static_cast<int>(n.size() - 1) * limb_bits + static_cast<int>(std::bit_width(n.back()));
}

bool bit(const Limbs& n, int i) {
  const std::size_t limb = limb_index(i);
  return limb < n.size() && ((n[limb] >> (i % limb_bits)) & 1u) != 0;
}

// Whether any of bits 0..i-1 is set.
bool any_bit_below(const Limbs& n, int i) {
  const std::size_t whole = std::min(limb_index(i), n.size());
  for (std::size_t k = 0; k < whole; ++k) {
    if (n[k] != 0) return true;
  }
  const int part = i % limb_bits;
  return part != 0 && whole < n.size() && (n[whole] & ((1u << part) - 1u)) != 0;
}

Limbs from_u64(std::uint64_t value) {
  Limbs n{static_cast<std::uint32_t>(value), static_cast<std::uint32_t>(value >> 32)};
  trim(n);
  return n;
}

// The lowest 64 bits.
std::uint64_t low_u64(const Limbs& n) {
  std::uint64_t value = 0;
  if (!n.empty()) value = n[0];
  if (n.size() > 1) value |= std::uint64_t{n[1]} << 32;
  return value;
}

Limbs power_of_two(int exponent) {
  Limbs n(limb_index(exponent) + 1, 0);
  n.back() = 1u << (exponent % limb_bits);
  return n;
}

Limbs shift_left(const Limbs& n, int bits) {
  if (n.empty()) return {};
  const std::size_t whole = limb_index(bits);
  const int part = bits % limb_bits;
  Limbs r(n.size() + whole + 1, 0);
  for (std::size_t i = 0; i < n.size(); ++i) {
    const std::uint64_t v = std::uint64_t{n[i]} << part;
    r[i + whole] |= static_cast<std::uint32_t>(v);
    r[i + whole + 1] |= static_cast<std::uint32_t>(v >> 32);
  }
  trim(r);
  return r;
}

// floor(n / 2^bits).
void shift_right_in_place(Limbs& n, int bits) {
  const std::size_t whole = limb_index(bits);
  if (whole >= n.size()) {
    n.clear();
    return;
  }
  const int part = bits % limb_bits;
  const std::size_t size = n.size() - whole;
  // Each limb is read before it is overwritten.
  for (std::size_t i = 0; i < size; ++i) {
    std::uint64_t v = n[i + whole];
    if (i + whole + 1 < n.size()) v |= std::uint64_t{n[i + whole + 1]} << 32;
    n[i] = static_cast<std::uint32_t>(v >> part);
  }
  n.resize(size);
  trim(n);
}

Limbs shift_right(Limbs n, int bits) {
  shift_right_in_place(n, bits);
  return n;
}

int compare(const Limbs& a, const Limbs& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (std::size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

void add_in_place(Limbs& a, const Limbs& b) {
  if (a.size() < b.size()) a.resize(b.size(), 0);
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::uint64_t sum = std::uint64_t{a[i]} + (i < b.size() ? b[i] : 0u) + carry;
    a[i] = static_cast<std::uint32_t>(sum);
    carry = sum >> 32;
  }
  if (carry != 0) a.push_back(static_cast<std::uint32_t>(carry));
}

Limbs add(Limbs a, const Limbs& b) {
  add_in_place(a, b);
  return a;
}

// a - b in place; a >= b.
void subtract_in_place(Limbs& a, const Limbs& b) {
  std::uint64_t borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::uint64_t taken = (i < b.size() ? b[i] : 0u) + borrow;
    const std::uint64_t held = a[i];
    borrow = held < taken ? 1 : 0;
    a[i] = static_cast<std::uint32_t>(held - taken);
  }
  trim(a);
}

Limbs subtract(Limbs a, const Limbs& b) {
  subtract_in_place(a, b);
  return a;
}

// product = a b; product is neither a nor b, and keeps its storage.
void multiply_into(Limbs& product, const Limbs& a, const Limbs& b) {
  product.assign(a.size() + b.size(), 0);
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::uint64_t carry = 0;
    for (std::size_t j = 0; j < b.size(); ++j) {
      // At most (2^32 - 1)^2 + 2 (2^32 - 1) = 2^64 - 1: no overflow.
      const std::uint64_t t = std::uint64_t{a[i]} * b[j] + product[i + j] + carry;
      product[i + j] = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
    product[i + b.size()] = static_cast<std::uint32_t>(carry);
  }
  trim(product);
}

Limbs multiply(const Limbs& a, const Limbs& b) {
  Limbs product;
  multiply_into(product, a, b);
  return product;
}

// floor(n / d) in place.
void divide_in_place(Limbs& n, std::uint32_t d) {
  std::uint64_t remainder = 0;
  for (std::size_t i = n.size(); i-- > 0;) {
    const std::uint64_t current = (remainder << 32) | n[i];
    n[i] = static_cast<std::uint32_t>(current / d);
    remainder = current % d;
  }
  trim(n);
}

// floor(x / p) mod 4 and x mod p, p > 0: long division one limb at a time
// (Knuth, The Art of Computer Programming, vol. 2, 4.3.1, algorithm D).
// With p shifted until its top bit is set, the estimate from the top two
// limbs of the partial remainder exceeds the true quotient digit by at most
// 2; the loop lowers it until the product fits.
struct Division {
  Limbs remainder;
  unsigned quotient_low_bits;
};

Division divide(const Limbs& x, const Limbs& p) {
  const int normalization = std::countl_zero(p.back());
  const Limbs divisor = shift_left(p, normalization);
  const Limbs dividend = shift_left(x, normalization);
  const std::size_t n = divisor.size();
  const std::uint64_t top = divisor.back();
  Limbs remainder;
  std::uint64_t digit = 0;
  for (std::size_t i = dividend.size(); i-- > 0;) {
    // remainder < divisor before, so < divisor 2^32 after: one digit.
    remainder.insert(remainder.begin(), dividend[i]);
    trim(remainder);
    digit = 0;
    if (compare(remainder, divisor) < 0) continue;
    const std::uint64_t high = remainder.size() > n
                                   ? (std::uint64_t{remainder[n]} << 32) | remainder[n - 1]
                                   : remainder[n - 1];
    digit = std::min<std::uint64_t>(high / top, 0xffffffffu);
    Limbs product = multiply(divisor, from_u64(digit));
    while (compare(product, remainder) > 0) {
      --digit;
      subtract_in_place(product, divisor);
    }
    subtract_in_place(remainder, product);
  }
  return {shift_right(remainder, normalization), static_cast<unsigned>(digit & 3u)};
}

// arctan(1/k) 2^bits as the alternating sum of 2^bits / ((2j+1) k^(2j+1)),
// every quotient truncated. The powers p_j carry an error below
// 1 + 1/k^2 + ... < 1.05 (each division by k^2 >= 25 shrinks the one
// before and adds less than 1), so each term is off by less than 2.05, and
// the terms left out once p_j reaches 0 sum to less than 1.05: the result is
// within 2.05 `terms` + 1.05 of arctan(1/k) 2^bits.
Limbs arctan_of_inverse(std::uint32_t k, int bits, std::uint64_t& terms) {
  Limbs power = power_of_two(bits);
  divide_in_place(power, k);
  Limbs positive;
  Limbs negative;
  terms = 0;
  for (std::uint32_t j = 0; !power.empty(); ++j) {
    Limbs term = power;
    divide_in_place(term, 2 * j + 1);
    // The terms never grow, so the alternating partial sums stay >= 0.
    add_in_place(j % 2 == 0 ? positive : negative, term);
    ++terms;
    divide_in_place(power, k * k);
  }
  return subtract(positive, negative);
}

// pi/2 = 8 arctan(1/5) - 2 arctan(1/239) (Machin, 1706), evaluated with 32
// guard bits: the error there is below 8 (2.05 J + 1.05) + 2 (2.05 J' + 1.05)
// < 21 J + 11 units, J >= J' the numbers of terms, J < 0.22 (bits + 32) + 1.
// That is below 2^32 for any precision under 10^8 bits, so after dropping
// the guard bits the result is within 1 + 1 = 2 of pi/2 2^fraction_bits.
Limbs machin_half_pi(int fraction_bits) {
  constexpr int guard_bits = 32;
  const int bits = fraction_bits + guard_bits;
  std::uint64_t terms_5 = 0;
  std::uint64_t terms_239 = 0;
  const Limbs arctan_5 = arctan_of_inverse(5, bits, terms_5);
  const Limbs arctan_239 = arctan_of_inverse(239, bits, terms_239);
  return shift_right(subtract(shift_left(arctan_5, 3), shift_left(arctan_239, 1)), guard_bits);
}

// Enough for the first attempt at any exponent, and for the retries up to
// 1024 bits of the arguments a run produces (|a| < 2^33); computed once, as
// Machin's series would otherwise be most of the cost of a call.
constexpr int cached_half_pi_bits = first_fraction_bits + 1024 + 64 + 64;

// The reduced argument: |a| = N pi/2 + y with N = quadrant (mod 4) and
// y = (negative ? -1 : 1) * magnitude 2^-F, off by less than 1.01 units
// of 2^-F, |y| < 0.8.
struct Reduced {
  Limbs magnitude;
  bool negative;
  unsigned quadrant;
};

// |a| = m 2^e, m < 2^53. The remainder is exact integer arithmetic on
// X = m 2^(e+S) and P = pi/2 2^S (|P - pi/2 2^S| < 2) with S = F + top + 64,
// where |a| < 2^top: then |X 2^-S - N P 2^-S - (|a| - N pi/2)| < N 2^(1-S)
// <= 2^(top+1-S) = 2^(-F-63), as N <= |a| / (pi/2) + 1 <= 2^top. Dropping
// the S - F lowest bits adds less than one unit of 2^-F.
Reduced reduce(std::uint64_t m, int e, int fraction_bits) {
  const int top = std::max(0, e + 53);
  const int scale = fraction_bits + top + 64;
  const Limbs half_pi = scaled_half_pi(scale);
  // e >= -79 (tiny arguments never get here) and scale >= 96: no bit of m is lost.
  const Limbs x = shift_left(from_u64(m), e + scale);

  const Division division = divide(x, half_pi);
  const Limbs& remainder = division.remainder;
  const unsigned quadrant = division.quotient_low_bits;

  // Round the quotient to nearest: a remainder above P/2 becomes the
  // negative distance to the next multiple.
  Reduced reduced{remainder, false, quadrant};
  if (compare(shift_left(remainder, 1), half_pi) > 0) {
    reduced.magnitude = subtract(half_pi, remainder);
    reduced.negative = true;
    reduced.quadrant = (quadrant + 1) & 3u;
  }
  reduced.magnitude = shift_right(reduced.magnitude, scale - fraction_bits);
  return reduced;
}

// sin y or cos y for 0 <= y < 0.8 given with F fraction bits (error below
// 1.01 units), and a bound on the error of the result in units of 2^-F.
struct Series {
  Limbs value;
  std::uint64_t error_units;
};

// Taylor series, term t_k = floor(floor(t_(k-1) y^2) / ((n+1)(n+2))) with
// y^2 < 0.64 truncated (error < 1 unit). The error of t_k stays below
// (0.64 err(t_(k-1)) + 1 + 1) / 2 + 1, so below 3 units. The series
// alternates with shrinking terms, so what follows the first term computed
// as 0 (exact value < 3 units) sums to less than 3 units. The argument's own
// error moves sin and cos by less than 1.01 units. In all, the error is
// below 3 `terms` + 3 + 1.01 < 4 `terms` + 8 units.
Series taylor(const Limbs& y, int fraction_bits, bool cosine) {
  const Limbs y_squared = shift_right(multiply(y, y), fraction_bits);
  Limbs term = cosine ? power_of_two(fraction_bits) : y;
  Limbs positive = term;
  Limbs negative;
  Limbs product;
  std::uint64_t terms = 1;
  std::uint32_t power = cosine ? 0 : 1;
  for (bool subtract_next = true;; subtract_next = !subtract_next) {
    multiply_into(product, term, y_squared);
    shift_right_in_place(product, fraction_bits);
    std::swap(term, product);
    // floor(floor(t / a) / b) = floor(t / (a b)): one quotient while a b fits.
    const std::uint32_t a = power + 1;
    const std::uint32_t b = power + 2;
    if (a <= 0xffffffffu / b) {
      divide_in_place(term, a * b);
    } else {
      divide_in_place(term, a);
      divide_in_place(term, b);
    }
    power += 2;
    if (term.empty()) break;
    add_in_place(subtract_next ? negative : positive, term);
    ++terms;
  }
  return {subtract(positive, negative), 4 * terms + 8};
}

// n 2^-F rounded to the nearest double, ties to even, for 0 < n 2^-F < 4.
// Empty below 2^-1000, to keep clear of subnormals: no result of the series
// lies there (for |a| >= 2^-27, |sin a| and |cos a| exceed 2^-62, as no double
// comes closer than that to a multiple of pi/2; see the top of this file).
std::optional<double> nearest_double(const Limbs& n, int fraction_bits) {
  const int top = bit_length(n) - 1;
  int exponent = top - fraction_bits;
  if (exponent < -1000) return std::nullopt;
  std::uint64_t mantissa = 0;
  if (top <= 52) {
    mantissa = low_u64(n) << (52 - top);
  } else {
    mantissa = low_u64(shift_right(n, top - 52));
    const bool half = bit(n, top - 53);
    if (half && (any_bit_below(n, top - 53) || (mantissa & 1u) != 0)) ++mantissa;
    if ((mantissa >> 53) != 0) {
      mantissa >>= 1;
      ++exponent;
    }
  }
  const int biased_exponent = exponent + 1023;  // 23 to 1025: a normal double
  const auto biased = static_cast<std::uint64_t>(biased_exponent);
  return std::bit_cast<double>((biased << 52) | (mantissa & ((std::uint64_t{1} << 52) - 1)));
}

// The double every value within the error bound rounds to, if there is one.
std::optional<double> settled(const Series& series, int fraction_bits) {
  const Limbs error = from_u64(series.error_units);
  if (compare(series.value, error) <= 0) return std::nullopt;
  const std::optional<double> low = nearest_double(subtract(series.value, error), fraction_bits);
  const std::optional<double> high = nearest_double(add(series.value, error), fraction_bits);
  if (!low || !high || std::bit_cast<std::uint64_t>(*low) != std::bit_cast<std::uint64_t>(*high)) {
    return std::nullopt;
  }
  return low;
}

}  // namespace

// Dropping d bits of the cached value, within 2 of pi/2 2^(F + d), leaves
// an error below 2 / 2^d + 1 <= 2.
std::vector<std::uint32_t> scaled_half_pi(int fraction_bits) {
  if (fraction_bits > cached_half_pi_bits) return machin_half_pi(fraction_bits);
  static const Limbs cached = machin_half_pi(cached_half_pi_bits);
  return shift_right(cached, cached_half_pi_bits - fraction_bits);
}

Evaluation evaluate(Function function, double a, int first_bits) {
  const auto raw = std::bit_cast<std::uint64_t>(a);
  const bool negative_argument = (raw >> 63) != 0;
  const auto biased_exponent = static_cast<int>((raw >> 52) & 0x7ff);
  if (biased_exponent == 0x7ff) {
    // Inf - Inf is NaN (raising invalid, as the C library does); NaN - NaN
    // passes the NaN on.
    return {a - a, 0};
  }
  if (biased_exponent < 1023 - 27) {
    // |a| < 2^-27, zeros and subnormals included. a - a^3/6 < sin a < a for
    // a > 0, and a^3/6 < a 2^-56 is less than half the gap from a to the next
    // double toward zero (at least a 2^-54), so sin a rounds to a (and to
    // -0 for -0). 1 - a^2/2 < cos a <= 1 with a^2/2 < 2^-55, less than half
    // the gap 2^-53 below 1, so cos a rounds to 1.
    return {function == Function::sine ? a : 1.0, 0};
  }
  const std::uint64_t mantissa = (raw & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const int exponent = biased_exponent - 1075;
  // Termination: see the top of this file. The precision cannot outgrow an
  // int before memory runs out.
  for (int fraction_bits = first_bits;; fraction_bits *= 2) {
    const Reduced reduced = reduce(mantissa, exponent, fraction_bits);
    // cos x = sin(x + pi/2): one quadrant further on.
    const unsigned quadrant =
        function == Function::cosine ? (reduced.quadrant + 1) & 3u : reduced.quadrant;
    // sin(N pi/2 + y) for N = 0, 1, 2, 3: sin y, cos y, -sin y, -cos y.
    const bool use_cosine = (quadrant & 1u) != 0;
    bool negative = use_cosine ? quadrant == 3 : (reduced.negative != (quadrant == 2));
    if (function == Function::sine && negative_argument) negative = !negative;
    const Series series = taylor(reduced.magnitude, fraction_bits, use_cosine);
    if (const std::optional<double> value = settled(series, fraction_bits)) {
      return {negative ? -*value : *value, fraction_bits};
    }
  }
}

}  // namespace correct_trig_detail

double correctly_rounded_sin(double a) {
  using namespace correct_trig_detail;
  return evaluate(Function::sine, a, first_fraction_bits).value;
}

double correctly_rounded_cos(double a) {
  using namespace correct_trig_detail;
  return evaluate(Function::cosine, a, first_fraction_bits).value;
}

}  // namespace wavebox::sim
