// The WebAssembly SIMD form of the time step: both parts of a cell in one
// 128-bit register; on a run's first step two cells' products and quotients
// side by side, from its second on a sweep that writes both grids and leaves
// the copy nothing to do. It always divides: WebAssembly has no fused
// multiply-add outside relaxed SIMD, whose results the engine may vary.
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

// Any grid: every cell read from psi, the new interior into psi_next alone.
[[gnu::noinline]] void first_sweep(const ComplexGrid& psi, ComplexGrid& psi_next,
                                   const StepFactors& f) {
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

// The steady state of a run: once every boundary cell of both grids is +0 in
// both parts (from the end of a run's first step on), those cells are known
// zeros, and each new row goes into both grids at once, so that psi equals
// psi_next in every cell without a copy. Every row is widened once, from psi,
// and kept in locals until the last row that reads it has been formed; a row
// of psi is overwritten only after that. Each cell's operations are those of
// update_cell in the same order, but for lap.re h.re - lap.im h.im, formed as
// lap.re h.re + lap.im (-h.im): negation is exact and x - y is x + (-y), so
// the bits are the same.
namespace steady {

// The factors as the steady sweep uses them.
struct Factors {
  v128_t two;   // (2, 2), hidden from the compiler (see sweep)
  v128_t h_re;  // (h.re, h.re)
  v128_t h_im;  // (-h.im, h.im)
  v128_t s;     // (s, s)
  v128_t zero;  // the boundary's cells
};

// Row ix's cells 1..n - 1, widened: cell iy at [iy - 1].
struct Row {
  v128_t cell[n - 1];
};

// A cell widened from a load of 16 bytes, the cell and the one after it (in
// the row's array for cell n too); 8-byte loads measured no faster.
[[gnu::always_inline]] inline v128_t widen(const ComplexSingle* cell) {
  return wasm_f64x2_promote_low_f32x4(wasm_v128_load(cell));
}

// Cells 1..n - 1 of a row of psi, widened.
[[gnu::always_inline]] inline Row widen_row(const ComplexSingle* row) {
  Row r;
#pragma clang loop unroll(full)
  for (std::int32_t iy = 1; iy < n; ++iy) r.cell[iy - 1] = widen(&row[iy]);
  return r;
}

// The boundary row 0 or n.
[[gnu::always_inline]] inline Row zero_row(const Factors& k) {
  Row r;
#pragma clang loop unroll(full)
  for (std::int32_t iy = 1; iy < n; ++iy) r.cell[iy - 1] = k.zero;
  return r;
}

// The numerator h lap of one cell, both parts.
[[gnu::always_inline]] inline v128_t numerator(v128_t c, v128_t north, v128_t south, v128_t east,
                                               v128_t west, const Factors& k) {
  const v128_t two_c = wasm_f64x2_mul(k.two, c);
  const v128_t lap = wasm_f64x2_add(
      wasm_f64x2_sub(wasm_f64x2_add(wasm_f64x2_add(wasm_f64x2_sub(north, two_c), south), east),
                     two_c),
      west);
  // (lap.re h.re, lap.im h.re) + (lap.im (-h.im), lap.re h.im)
  return wasm_f64x2_add(wasm_f64x2_mul(lap, k.h_re),
                        wasm_f64x2_mul(wasm_i64x2_shuffle(lap, lap, 1, 0), k.h_im));
}

// Keeps v where the source has it: the compiler would otherwise move each
// cell's operations next to one another, one cell's chain after the other's,
// or, for the last cell of a row, narrow it one part at a time.
template <typename Value>
[[gnu::always_inline]] inline void hold(Value& v) {
  __asm__ volatile("" : "+r"(v));
}

// How many cells ahead of its division a cell's numerator is formed.
constexpr std::int32_t lead = 3;

// Row ix's new cells 1..n - 1 from the old rows ix - 1 and ix, widened, and
// row ix + 1 of psi (nullptr for the boundary), each new cell into both
// grids; returns row ix + 1 widened. The cells are software-pipelined: the
// numerator of cell iy is formed while cell iy - lead is divided and stored.
[[gnu::always_inline]] inline Row form_row(const Row& west, const Row& centre,
                                           const ComplexSingle* next_row, ComplexSingle* out,
                                           ComplexSingle* also, const Factors& k) {
  Row east;
  v128_t num[n];
  v128_t done[n];
#pragma clang loop unroll(full)
  for (std::int32_t t = 1; t < n + lead; ++t) {
    if (t < n) {
      const std::int32_t iy = t;
      east.cell[iy - 1] = next_row != nullptr ? widen(&next_row[iy]) : k.zero;
      const v128_t north = iy + 1 < n ? centre.cell[iy] : k.zero;
      const v128_t south = iy - 1 > 0 ? centre.cell[iy - 2] : k.zero;
      num[iy] =
          numerator(centre.cell[iy - 1], north, south, east.cell[iy - 1], west.cell[iy - 1], k);
      hold(num[iy]);
    }
    const std::int32_t iy = t - lead;
    if (iy >= 1) {
      done[iy] = wasm_f32x4_demote_f64x2_zero(
          wasm_f64x2_sub(centre.cell[iy - 1], wasm_f64x2_div(num[iy], k.s)));
      if (iy % 2 == 0) {
        const v128_t pair = wasm_i64x2_shuffle(done[iy - 1], done[iy], 0, 2);
        wasm_v128_store(&out[iy - 1], pair);
        wasm_v128_store(&also[iy - 1], pair);
      } else if (iy == n - 1) {
        hold(done[iy]);
        wasm_v128_store64_lane(&out[iy], done[iy], 0);
        wasm_v128_store64_lane(&also[iy], done[iy], 0);
      }
    }
  }
  return east;
}

// A cell's bits as one integer.
[[gnu::always_inline]] inline std::uint64_t bits_of(const ComplexSingle& cell) {
  std::uint64_t bits;
  std::memcpy(&bits, &cell, sizeof bits);
  return bits;
}

// Whether every boundary cell of psi (cells 0..n of rows 0 and n, cells 0
// and n of the rows between) and of psi_next is +0 in both parts, as bits;
// psi_next's corners are left out, the step sets them to zero after the
// sweep. Integer loads and ors, on the integer units the sweep leaves idle.
// A group of cells at a time, each with its own branch: the engine puts
// pure operations just before their first use, so with one sum for all of
// them every loaded cell would wait in a register, or on the stack, for the
// end.
bool boundaries_zero(const ComplexGrid& psi, const ComplexGrid& psi_next) {
  const auto row_bits = [](const ComplexSingle* row, std::int32_t from, std::int32_t to) {
    std::uint64_t bits = 0;
    for (std::int32_t iy = from; iy <= to; ++iy) bits |= bits_of(row[iy]);
    return bits;
  };
  const auto column_bits = [](const ComplexGrid& grid, std::int32_t first, std::int32_t last) {
    std::uint64_t bits = 0;
    for (std::int32_t ix = first; ix <= last; ++ix) {
      bits |= bits_of(grid.cell[ix][0]) | bits_of(grid.cell[ix][n]);
    }
    return bits;
  };
  if (row_bits(psi.cell[0], 0, n) != 0 || row_bits(psi.cell[n], 0, n) != 0) return false;
  if (row_bits(psi_next.cell[0], 1, n - 1) != 0) return false;
  if (row_bits(psi_next.cell[n], 1, n - 1) != 0) return false;
  if (column_bits(psi, 1, 4) != 0 || column_bits(psi, 5, n - 1) != 0) return false;
  return column_bits(psi_next, 1, 4) == 0 && column_bits(psi_next, 5, n - 1) == 0;
}

// The sweep of the steady state, a function of its own (as is the first
// sweep): inlined together, the first sweep's loads were hoisted above the
// choice between them and kept on the stack through this one.
[[gnu::noinline]] void sweep(ComplexGrid& psi, ComplexGrid& psi_next, const StepFactors& f) {
  // Seen as 2, the compiler makes 2 c an addition, c + c (the same bits),
  // and the adders are what the sweep is short of; the multipliers are not.
  v128_t two = wasm_f64x2_splat(2.0);
  __asm__("" : "+r"(two));
  const Factors k{two, wasm_f64x2_splat(f.h_re), wasm_f64x2_make(-f.h_im, f.h_im),
                  wasm_f64x2_splat(f.s), wasm_f64x2_const(0.0, 0.0)};
  Row west = zero_row(k);
  Row centre = widen_row(psi.cell[1]);
#pragma clang loop unroll(full)
  for (std::int32_t ix = 1; ix < n; ++ix) {
    const Row east = form_row(west, centre, ix + 1 < n ? psi.cell[ix + 1] : nullptr,
                              psi_next.cell[ix], psi.cell[ix], k);
    west = centre;
    centre = east;
  }
}

}  // namespace steady

}  // namespace

bool sweep_simd128(ComplexGrid& psi, ComplexGrid& psi_next, const StepFactors& f) {
  if (steady::boundaries_zero(psi, psi_next)) {
    steady::sweep(psi, psi_next, f);
    return true;
  }
  first_sweep(psi, psi_next, f);
  return false;
}

void copy_rows_simd128(const ComplexGrid& from, ComplexGrid& to) {
  for (std::int32_t ix = 0; ix <= n; ++ix) {
    std::memcpy(to.cell[ix], from.cell[ix], sizeof(ComplexSingle) * (n + 1));
  }
}

}  // namespace wavebox::sim::step

#endif  // WebAssembly
