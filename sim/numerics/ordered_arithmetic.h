// Additions and multiplications that keep their operands in the order the
// formulas give them.
//
// Of two NaN operands, x86 hands on the first one's NaN. The compiler treats
// + and * as commutative and may swap their operands, which changes which NaN
// comes out; these helpers pin the order in the instruction itself. Each is a
// single IEEE operation, rounded on its own like the plain one.
//
// ARM pins the order the same way, but its rules differ: of two NaNs a
// signalling one wins over a quiet one wherever it stands, and an invalid
// operation (infinity minus infinity, zero times infinity) gives the positive
// default NaN where x86 gives the negative one. So a grid cell that holds a
// NaN can differ in its sign and payload between the two; every other bit is
// the same. No output shows the difference: Result.txt and every message
// write a NaN as "NaN", without sign or payload.
//
// The helpers have internal linkage: the vector forms are compiled for
// different instruction sets, and a helper they shared by name could leave
// the program one copy made for an instruction set the processor lacks.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace wavebox::sim::ordered {
namespace {  // NOLINT(google-build-namespaces): internal in every file, see above

#if defined(__aarch64__)
inline double add(double a, double b) {
  double sum;
  asm("fadd %d0, %d1, %d2" : "=w"(sum) : "w"(a), "w"(b));
  return sum;
}

inline double mul(double a, double b) {
  double product;
  asm("fmul %d0, %d1, %d2" : "=w"(product) : "w"(a), "w"(b));
  return product;
}

// Two lanes, NEON.
inline float64x2_t add(float64x2_t a, float64x2_t b) {
  float64x2_t sum;
  asm("fadd %0.2d, %1.2d, %2.2d" : "=w"(sum) : "w"(a), "w"(b));
  return sum;
}

inline float64x2_t mul(float64x2_t a, float64x2_t b) {
  float64x2_t product;
  asm("fmul %0.2d, %1.2d, %2.2d" : "=w"(product) : "w"(a), "w"(b));
  return product;
}

#elif defined(__x86_64__) || defined(__i386__)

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

#if defined(__AVX2__)
// Four lanes, VEX encoding, in the file built for AVX2: the instruction's
// first source is the operand written first.
inline __m256d add(__m256d a, __m256d b) {
  __m256d sum;
  asm("vaddpd %2, %1, %0" : "=x"(sum) : "x"(a), "xm"(b));
  return sum;
}

inline __m256d mul(__m256d a, __m256d b) {
  __m256d product;
  asm("vmulpd %2, %1, %0" : "=x"(product) : "x"(a), "xm"(b));
  return product;
}

#endif

#if defined(__AVX512F__)
// Eight lanes, EVEX encoding, in the file built for AVX-512.
inline __m512d add(__m512d a, __m512d b) {
  __m512d sum;
  asm("vaddpd %2, %1, %0" : "=v"(sum) : "v"(a), "vm"(b));
  return sum;
}

inline __m512d mul(__m512d a, __m512d b) {
  __m512d product;
  asm("vmulpd %2, %1, %0" : "=v"(product) : "v"(a), "vm"(b));
  return product;
}
#endif

#elif defined(__wasm__)
// WebAssembly: f64.add and f64.mul are single IEEE operations rounded to
// nearest, and the compiler fuses nothing under -ffp-contract=off. Which NaN
// an operation hands on is the engine's choice there; no output shows it.
inline double add(double a, double b) {
  return a + b;
}

inline double mul(double a, double b) {
  return a * b;
}
#endif
// Elsewhere no helper exists, and the steps that use them do not compile
// until someone has pinned the order for that processor.

}  // namespace
}  // namespace wavebox::sim::ordered
