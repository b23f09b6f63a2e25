// Additions and multiplications that keep their operands in the order the
// formulas give them.
//
// Of two NaN operands, x86 hands on the first one's NaN. The compiler treats
// + and * as commutative and may swap their operands, which changes which NaN
// comes out; these helpers pin the order in the instruction itself. Each is a
// single IEEE operation, rounded on its own like the plain one.
#pragma once

#include <immintrin.h>

namespace wavebox::sim::ordered {

// a + b and a * b in double precision, a first.
inline double add(double a, double b) {
  asm("addsd %1, %0" : "+x"(a) : "xm"(b));
  return a;
}

inline double mul(double a, double b) {
  asm("mulsd %1, %0" : "+x"(a) : "xm"(b));
  return a;
}

// Two lanes, SSE2 encoding.
inline __m128d add(__m128d a, __m128d b) {
  asm("addpd %1, %0" : "+x"(a) : "xm"(b));
  return a;
}

inline __m128d mul(__m128d a, __m128d b) {
  asm("mulpd %1, %0" : "+x"(a) : "xm"(b));
  return a;
}

// Four lanes, VEX encoding, for code built for AVX2: the instruction's first
// source is the operand written first.
[[gnu::target("avx2")]] inline __m256d add(__m256d a, __m256d b) {
  __m256d sum;
  asm("vaddpd %2, %1, %0" : "=x"(sum) : "x"(a), "xm"(b));
  return sum;
}

[[gnu::target("avx2")]] inline __m256d mul(__m256d a, __m256d b) {
  __m256d product;
  asm("vmulpd %2, %1, %0" : "=x"(product) : "x"(a), "xm"(b));
  return product;
}

// Eight lanes, EVEX encoding.
[[gnu::target("avx512f")]] inline __m512d add(__m512d a, __m512d b) {
  __m512d sum;
  asm("vaddpd %2, %1, %0" : "=v"(sum) : "v"(a), "vm"(b));
  return sum;
}

[[gnu::target("avx512f")]] inline __m512d mul(__m512d a, __m512d b) {
  __m512d product;
  asm("vmulpd %2, %1, %0" : "=v"(product) : "v"(a), "vm"(b));
  return product;
}

}  // namespace wavebox::sim::ordered
