// The NEON sweep of the time step and its copy, for the run's grid of ten
// intervals on 64-bit ARM: one cell per register, both parts in two double
// lanes, as the SSE2 sweep holds them on x86.
//
// Bits: every lane does what the plain sweep does for one real or imaginary
// part, with the same IEEE double operations in the same order, the same
// operand first (pinned by the ordered helpers where both operands can be
// NaNs) and one rounding to single at the store. The quotient by s is the
// division itself, or, where the divisor allows it, formed from the
// reciprocal with fused multiply-adds written out as intrinsics, and then the
// correctly rounded quotient itself (see time_step_paths.h). The compiler never fuses
// anything on its own (-ffp-contract=off).
#if defined(__aarch64__)
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "sim/numerics/ordered_arithmetic.h"
#include "sim/numerics/simulation_state.h"
#include "sim/numerics/time_step_paths.h"

namespace wavebox::sim::step {
namespace {

constexpr std::int32_t n = usual_grid_intervals;
static_assert(n >= 2 && n % 2 == 0, "the pairs below are for an even n");

using ordered::add;
using ordered::mul;

// 2.0 held in a register the compiler cannot see into, so that 2 c stays a
// multiplication with 2.0 as its first operand, as in the plain sweep.
inline float64x2_t two_neon() {
  float64x2_t two = vdupq_n_f64(2.0);
  asm("" : "+w"(two));
  return two;
}

inline float64x2_t load_cell(const ComplexSingle* cell) {
  return vcvt_f64_f32(vld1_f32(&cell->re));
}

// The numerators of the five-point Laplacian, both parts, in their order.
inline float64x2_t laplacian(float64x2_t c, float64x2_t north, float64x2_t south, float64x2_t east,
                             float64x2_t west) {
  const float64x2_t two_c = mul(two_neon(), c);
  return add(vsubq_f64(add(add(vsubq_f64(north, two_c), south), east), two_c), west);
}

// Whether no lane of the mask is set.
inline bool none_outside(uint64x2_t lanes) {
  return vmaxvq_u32(vreinterpretq_u32_u64(lanes)) == 0;
}

// x / s in the form asked for (see Form); `outside_seen` gathers the lanes
// whose dividend lay outside the band.
template <Form form>
inline float64x2_t quotient(float64x2_t x, const DivisionPlan& d, uint64x2_t& outside_seen) {
  const float64x2_t s = vdupq_n_f64(d.s);
  if constexpr (form == Form::divide) {
    return vdivq_f64(x, s);
  } else {
    const float64x2_t r = vdupq_n_f64(d.reciprocal);
    const float64x2_t y = vmulq_f64(x, r);
    const float64x2_t remainder = vfmsq_f64(x, s, y);  // x - s y, exact
    const float64x2_t q = vfmaq_f64(y, remainder, r);  // y + e r, one rounding
    const uint64x2_t offset =
        vsubq_u64(vshlq_n_u64(vreinterpretq_u64_f64(x), 1), vdupq_n_u64(band_low));
    const uint64x2_t outside = vcgeq_u64(offset, vdupq_n_u64(band_width));
    outside_seen = vorrq_u64(outside_seen, outside);
    if constexpr (form == Form::reciprocal) {
      return q;
    } else {
      if (none_outside(outside)) return q;
      return vbslq_f64(outside, vdivq_f64(x, s), q);
    }
  }
}

// c - (h lap) / s for one cell.
template <Form form>
inline float64x2_t update_cell(float64x2_t c, float64x2_t north, float64x2_t south,
                               float64x2_t east, float64x2_t west, const StepFactors& f,
                               const DivisionPlan& d, uint64x2_t& outside_seen) {
  const float64x2_t lap = laplacian(c, north, south, east, west);
  // a = (lap.re h.re, lap.im h.re), b = (lap.im h.im, lap.re h.im)
  const float64x2_t a = mul(lap, vdupq_n_f64(f.h_re));
  const float64x2_t b = mul(vextq_f64(lap, lap, 1), vdupq_n_f64(f.h_im));
  // num = (a.re - b.re, a.im + b.im)
  const float64x2_t num = vcopyq_laneq_f64(add(a, b), 0, vsubq_f64(a, b), 0);
  return vsubq_f64(c, quotient<form>(num, d, outside_seen));
}

// Cells iy and iy + 1 of a row, as the four single-precision values of both.
template <Form form>
inline float32x4_t update_two_cells(const float64x2_t* west, const float64x2_t* centre,
                                    const float64x2_t* east, std::int32_t iy, const StepFactors& f,
                                    const DivisionPlan& d, uint64x2_t& outside_seen) {
  const float64x2_t lap1 =
      laplacian(centre[iy], centre[iy + 1], centre[iy - 1], east[iy], west[iy]);
  const float64x2_t lap2 =
      laplacian(centre[iy + 1], centre[iy + 2], centre[iy], east[iy + 1], west[iy + 1]);
  const float64x2_t lap_re = vzip1q_f64(lap1, lap2);
  const float64x2_t lap_im = vzip2q_f64(lap1, lap2);
  const float64x2_t h_re = vdupq_n_f64(f.h_re);
  const float64x2_t h_im = vdupq_n_f64(f.h_im);
  const float64x2_t num_re = vsubq_f64(mul(lap_re, h_re), mul(lap_im, h_im));
  const float64x2_t num_im = add(mul(lap_im, h_re), mul(lap_re, h_im));
  const float64x2_t next1 =
      vsubq_f64(centre[iy], quotient<form>(vzip1q_f64(num_re, num_im), d, outside_seen));
  const float64x2_t next2 =
      vsubq_f64(centre[iy + 1], quotient<form>(vzip2q_f64(num_re, num_im), d, outside_seen));
  return vcombine_f32(vcvt_f32_f64(next1), vcvt_f32_f64(next2));
}

// Returns whether every dividend lay inside the band (always true for
// Form::divide); psi_next is then right in every cell. Where one did not, the
// reciprocal form's cells may be wrong and the sweep must run again.
template <Form form>
bool sweep_with(const ComplexGrid& psi, ComplexGrid& psi_next, const StepFactors& f,
                const DivisionPlan& d) {
  // Copies the stores to psi_next cannot alias: the compiler may keep the
  // factors in registers instead of loading them again after every store.
  const StepFactors factors = f;
  const DivisionPlan division = d;
  uint64x2_t outside_seen = vdupq_n_u64(0);
  // Rows ix - 1, ix and ix + 1, widened, in slots ix % 3 and its neighbours.
  float64x2_t rows[3][n + 1];
  const auto widen = [&](std::int32_t row) {
#pragma GCC unroll 16
    for (std::int32_t iy = 0; iy <= n; ++iy) rows[row % 3][iy] = load_cell(&psi.cell[row][iy]);
  };
  widen(0);
  widen(1);
#pragma GCC unroll 16
  for (std::int32_t ix = 1; ix < n; ++ix) {
    widen(ix + 1);
    const float64x2_t* west = rows[(ix - 1) % 3];
    const float64x2_t* centre = rows[ix % 3];
    const float64x2_t* east = rows[(ix + 1) % 3];
    ComplexSingle* out = psi_next.cell[ix];
#pragma GCC unroll 16
    for (std::int32_t iy = 1; iy < n - 1; iy += 2) {
      vst1q_f32(&out[iy].re,
                update_two_cells<form>(west, centre, east, iy, factors, division, outside_seen));
    }
    const float64x2_t last = update_cell<form>(centre[n - 1], centre[n], centre[n - 2], east[n - 1],
                                               west[n - 1], factors, division, outside_seen);
    vst1_f32(&out[n - 1].re, vcvt_f32_f64(last));
  }
  return none_outside(outside_seen);
}

}  // namespace

void sweep_neon(const ComplexGrid& psi, ComplexGrid& psi_next, const StepFactors& f,
                const DivisionPlan& d, FormMemory& memory) {
  sweep_choosing_form<sweep_with<Form::reciprocal>, sweep_with<Form::lane_by_lane>,
                      sweep_with<Form::divide>>(psi, psi_next, f, d, memory);
}

void copy_rows_neon(const ComplexGrid& from, ComplexGrid& to) {
#pragma GCC unroll 16
  for (std::int32_t row = 0; row <= n; ++row) {
    __builtin_memcpy(to.cell[row], from.cell[row], (n + 1) * sizeof(ComplexSingle));
  }
}

// Two dividends at a time, as the sweep takes them: the reciprocal form
// first, and lane by lane again where a dividend lay outside the band.
void divide_neon(const double* x, double* quotient_out, std::size_t count, const DivisionPlan& d) {
  std::size_t i = 0;
  for (; i + 2 <= count; i += 2) {
    const float64x2_t dividends = vld1q_f64(x + i);
    uint64x2_t outside = vdupq_n_u64(0);
    float64x2_t q = d.by_reciprocal ? quotient<Form::reciprocal>(dividends, d, outside)
                                    : quotient<Form::divide>(dividends, d, outside);
    if (!none_outside(outside)) q = quotient<Form::lane_by_lane>(dividends, d, outside);
    vst1q_f64(quotient_out + i, q);
  }
  for (; i < count; ++i) quotient_out[i] = x[i] / d.s;
}

}  // namespace wavebox::sim::step

#endif  // __aarch64__
