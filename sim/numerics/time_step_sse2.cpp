// The SSE2 form of the time step, one cell per register. Compiled for the
// baseline: SSE2 is part of x86-64, and the 32-bit build asks for it.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "sim/numerics/ordered_arithmetic.h"
#include "sim/numerics/simulation_state.h"
#include "sim/numerics/time_step_paths.h"
#include "sim/numerics/time_step_x86.h"

namespace wavebox::sim::step {
namespace {

// Every + and * whose operands can both be NaNs goes through the ordered
// helpers; 2 c has one such operand and stays an intrinsic.
using ordered::add;
using ordered::mul;

// 2.0 held in a register the compiler cannot see into, so that 2 c stays a
// multiplication: the compiler would make it c + c, the same bits on an add
// pipe, which is the busiest.
inline __m128d two_sse2() {
  __m128d two = _mm_set1_pd(2.0);
  asm("" : "+x"(two));
  return two;
}

// ---- SSE2: one cell per register ----

inline __m128d load_cell_sse2(const ComplexSingle* cell) {
  return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cell))));
}

// The numerators of the five-point Laplacian, both parts, in their order.
inline __m128d laplacian_sse2(__m128d c, __m128d north, __m128d south, __m128d east, __m128d west,
                              __m128d two) {
  const __m128d two_c = _mm_mul_pd(two, c);
  return add(_mm_sub_pd(add(add(_mm_sub_pd(north, two_c), south), east), two_c), west);
}

// c - (h lap) / s for one cell.
inline __m128d update_cell_sse2(__m128d c, __m128d north, __m128d south, __m128d east, __m128d west,
                                const StepFactors& f) {
  const __m128d lap = laplacian_sse2(c, north, south, east, west, two_sse2());
  // a = (lap.re h.re, lap.im h.re), b = (lap.im h.im, lap.re h.im)
  const __m128d a = mul(lap, _mm_set1_pd(f.h_re));
  const __m128d b = mul(_mm_shuffle_pd(lap, lap, 1), _mm_set1_pd(f.h_im));
  // num = (a.re - b.re, a.im + b.im)
  const __m128d num = _mm_move_sd(add(a, b), _mm_sub_pd(a, b));
  return _mm_sub_pd(c, _mm_div_pd(num, _mm_set1_pd(f.s)));
}

// Cells iy and iy + 1 of a row, as the four single-precision values of both.
// Their products h lap are formed with the real parts of the two cells in
// one register and the imaginary parts in another, so that the difference
// and the sum each take one instruction.
inline __m128 update_two_cells_sse2(const __m128d* west, const __m128d* centre, const __m128d* east,
                                    std::int32_t iy, const StepFactors& f) {
  const __m128d two = two_sse2();
  const __m128d lap1 =
      laplacian_sse2(centre[iy], centre[iy + 1], centre[iy - 1], east[iy], west[iy], two);
  const __m128d lap2 =
      laplacian_sse2(centre[iy + 1], centre[iy + 2], centre[iy], east[iy + 1], west[iy + 1], two);
  const __m128d lap_re = _mm_unpacklo_pd(lap1, lap2);
  const __m128d lap_im = _mm_unpackhi_pd(lap1, lap2);
  const __m128d h_re = _mm_set1_pd(f.h_re);
  const __m128d h_im = _mm_set1_pd(f.h_im);
  const __m128d num_re = _mm_sub_pd(mul(lap_re, h_re), mul(lap_im, h_im));
  const __m128d num_im = add(mul(lap_im, h_re), mul(lap_re, h_im));
  const __m128d s = _mm_set1_pd(f.s);
  const __m128d next1 = _mm_sub_pd(centre[iy], _mm_div_pd(_mm_unpacklo_pd(num_re, num_im), s));
  const __m128d next2 = _mm_sub_pd(centre[iy + 1], _mm_div_pd(_mm_unpackhi_pd(num_re, num_im), s));
  return _mm_movelh_ps(_mm_cvtpd_ps(next1), _mm_cvtpd_ps(next2));
}

}  // namespace

void sweep_sse2(const ComplexGrid& psi, ComplexGrid& psi_next, const StepFactors& f,
                const DivisionPlan& /*d: SSE2 divides*/, FormMemory& /*memory: one form*/) {
  // Rows ix - 1, ix and ix + 1, widened, in slots ix % 3 and its neighbours;
  // the loops unroll, so the compiler keeps these in registers.
  __m128d rows[3][n + 1];
  const auto widen = [&](std::int32_t row) {
#pragma GCC unroll 16
    for (std::int32_t iy = 0; iy <= n; ++iy) rows[row % 3][iy] = load_cell_sse2(&psi.cell[row][iy]);
  };
  widen(0);
  widen(1);
#pragma GCC unroll 16
  for (std::int32_t ix = 1; ix < n; ++ix) {
    widen(ix + 1);
    const __m128d* west = rows[(ix - 1) % 3];
    const __m128d* centre = rows[ix % 3];
    const __m128d* east = rows[(ix + 1) % 3];
    ComplexSingle* out = psi_next.cell[ix];
#pragma GCC unroll 16
    for (std::int32_t iy = 1; iy < n - 1; iy += 2) {
      _mm_storeu_ps(&out[iy].re, update_two_cells_sse2(west, centre, east, iy, f));
    }
    const __m128d last =
        update_cell_sse2(centre[n - 1], centre[n], centre[n - 2], east[n - 1], west[n - 1], f);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + n - 1), _mm_castps_si128(_mm_cvtpd_ps(last)));
  }
}

void copy_rows_sse2(const ComplexGrid& from, ComplexGrid& to) {
  copy_rows<2>(from, to);
}

}  // namespace wavebox::sim::step

#endif  // x86
