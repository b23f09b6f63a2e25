// The WebAssembly SIMD form of the time step: both parts of a cell in one
// 128-bit register, two cells' products and quotients side by side. It
// always divides: WebAssembly has no fused multiply-add outside relaxed
// SIMD, whose results the engine may vary.
//
// Every operation is a single IEEE operation rounded to nearest, as in the
// plain sweep, in the same order; the conversions from and to single
// precision are exact and rounded to nearest. Which NaN an operation hands on
// is the engine's choice here as in the scalar code, and no output shows it.
#if defined(__wasm__)
#include <wasm_simd128.h>

#include <cstdint>
#include <cstring>

#include "sim/numerics/simulation_state.h"
#include "sim/numerics/time_step_paths.h"

namespace wavebox::sim::step {
namespace {

constexpr std::int32_t n = usual_grid_intervals;
static_assert(n % 2 == 0, "the sweep stores cells 1..n - 2 in pairs and cell n - 1 alone");

// A cell widened: (re, im) as two doubles.
v128_t load_cell(const ComplexSingle* cell) {
  return wasm_f64x2_promote_low_f32x4(wasm_v128_load64_zero(cell));
}

// The numerators of the five-point Laplacian, both parts, in their order.
v128_t laplacian(v128_t c, v128_t north, v128_t south, v128_t east, v128_t west) {
  const v128_t two_c = wasm_f64x2_mul(wasm_f64x2_splat(2.0), c);
  return wasm_f64x2_add(
      wasm_f64x2_sub(wasm_f64x2_add(wasm_f64x2_add(wasm_f64x2_sub(north, two_c), south), east),
                     two_c),
      west);
}

// c - (h lap) / s for one cell, both parts.
v128_t update_cell(v128_t c, v128_t lap, const StepFactors& f) {
  // a = (lap.re h.re, lap.im h.re), b = (lap.im h.im, lap.re h.im)
  const v128_t a = wasm_f64x2_mul(lap, wasm_f64x2_splat(f.h_re));
  const v128_t b = wasm_f64x2_mul(wasm_i64x2_shuffle(lap, lap, 1, 0), wasm_f64x2_splat(f.h_im));
  // num = (a.re - b.re, a.im + b.im)
  const v128_t num = wasm_i64x2_shuffle(wasm_f64x2_sub(a, b), wasm_f64x2_add(a, b), 0, 3);
  return wasm_f64x2_sub(c, wasm_f64x2_div(num, wasm_f64x2_splat(f.s)));
}

// Cells iy and iy + 1 of a row as four single-precision values. Their
// products are formed with the real parts of the two cells in one register
// and the imaginary parts in another.
v128_t update_two_cells(const v128_t* west, const v128_t* centre, const v128_t* east,
                        std::int32_t iy, const StepFactors& f) {
  const v128_t lap1 = laplacian(centre[iy], centre[iy + 1], centre[iy - 1], east[iy], west[iy]);
  const v128_t lap2 =
      laplacian(centre[iy + 1], centre[iy + 2], centre[iy], east[iy + 1], west[iy + 1]);
  const v128_t lap_re = wasm_i64x2_shuffle(lap1, lap2, 0, 2);
  const v128_t lap_im = wasm_i64x2_shuffle(lap1, lap2, 1, 3);
  const v128_t h_re = wasm_f64x2_splat(f.h_re);
  const v128_t h_im = wasm_f64x2_splat(f.h_im);
  const v128_t num_re = wasm_f64x2_sub(wasm_f64x2_mul(lap_re, h_re), wasm_f64x2_mul(lap_im, h_im));
  const v128_t num_im = wasm_f64x2_add(wasm_f64x2_mul(lap_im, h_re), wasm_f64x2_mul(lap_re, h_im));
  const v128_t s = wasm_f64x2_splat(f.s);
  const v128_t next1 =
      wasm_f64x2_sub(centre[iy], wasm_f64x2_div(wasm_i64x2_shuffle(num_re, num_im, 0, 2), s));
  const v128_t next2 =
      wasm_f64x2_sub(centre[iy + 1], wasm_f64x2_div(wasm_i64x2_shuffle(num_re, num_im, 1, 3), s));
  return wasm_i64x2_shuffle(wasm_f32x4_demote_f64x2_zero(next1),
                            wasm_f32x4_demote_f64x2_zero(next2), 0, 2);
}

}  // namespace

void sweep_simd128(const ComplexGrid& psi, ComplexGrid& psi_next, const StepFactors& f,
                   const DivisionPlan& /*d: always divides*/, FormMemory& /*memory: one form*/) {
  // Rows ix - 1, ix and ix + 1, widened, in slots ix % 3 and its neighbours.
  v128_t rows[3][n + 1];
  const auto widen = [&](std::int32_t row) {
    for (std::int32_t iy = 0; iy <= n; ++iy) rows[row % 3][iy] = load_cell(&psi.cell[row][iy]);
  };
  widen(0);
  widen(1);
  for (std::int32_t ix = 1; ix < n; ++ix) {
    widen(ix + 1);
    const v128_t* west = rows[(ix - 1) % 3];
    const v128_t* centre = rows[ix % 3];
    const v128_t* east = rows[(ix + 1) % 3];
    ComplexSingle* out = psi_next.cell[ix];
    for (std::int32_t iy = 1; iy < n - 1; iy += 2) {
      wasm_v128_store(&out[iy], update_two_cells(west, centre, east, iy, f));
    }
    const v128_t lap = laplacian(centre[n - 1], centre[n], centre[n - 2], east[n - 1], west[n - 1]);
    wasm_v128_store64_lane(&out[n - 1],
                           wasm_f32x4_demote_f64x2_zero(update_cell(centre[n - 1], lap, f)), 0);
  }
}

void copy_rows_simd128(const ComplexGrid& from, ComplexGrid& to) {
  for (std::int32_t ix = 0; ix <= n; ++ix) {
    std::memcpy(to.cell[ix], from.cell[ix], sizeof(ComplexSingle) * (n + 1));
  }
}

}  // namespace wavebox::sim::step

#endif  // WebAssembly
