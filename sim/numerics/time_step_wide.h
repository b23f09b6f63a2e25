// The AVX2 and AVX-512 sweeps as one template over the register's width W:
// two or four cells per register. The width's own instructions come from a
// small traits type, Avx2 in time_step_avx2.cpp or Avx512 in
// time_step_avx512.cpp, each compiled for its instruction set; everything
// here is internal to the file that includes it (see time_step_x86.h).
//
// What a traits type W provides:
//   Reg, Narrow    a register of `cells` cells in double, and in single
//   Stored         one bit per lane: the lanes a register stores
//   BandCheck      what a sweep has seen of its dividends (add, note_outside,
//                  all_inside)
//   cells          cells per register, also the rows of one column group
//   all_stored     every lane stored
//   set1, zero, load, store, mul, sub, two
//   divide(x, s)                    x / s by the divider
//   reciprocal_quotient(x, s, r)    x / s from the reciprocal r
//   divide_outside(q, x, s, stored, band)
//                                   q, divided again where x lies outside
//   swap_parts(v)                   the real and imaginary lanes exchanged
//   numerator(a, b)                 a - b in the real lanes, a + b in the others
//   north(low, high), south(low, high)
//                                   the register one cell on, or one back
//   column_east(low, high)          the column register one group on
//   place_cell<cell>(to, position, from)
//                                   cell `cell` of `from` at `position` of `to`
//   widen_row(row, slots), narrow(v), store_cells(out, narrow),
//   store_column(narrow, psi_next, first_row, count)
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "sim/numerics/ordered_arithmetic.h"
#include "sim/numerics/simulation_state.h"
#include "sim/numerics/step_plan.h"
#include "sim/numerics/time_step_paths.h"
#include "sim/numerics/time_step_x86.h"

namespace wavebox::sim::step {
namespace {  // NOLINT(google-build-namespaces): internal in every file, see time_step_x86.h

// Slots of a row: cell 0 in the first (copies of it in every cell), then the
// interior cells 1..n - 2 `cells` at a time, and last (n - 1, n), read one by
// one.
template <typename W>
inline constexpr std::int32_t slots = (n - 2) / W::cells + 2;

// Cell n - 1 of the interior rows 1..n - 1, `cells` rows to a register, as a
// column of its own, so that the column next to the boundary fills whole
// registers too: as a row's last slot it would leave all but one cell idle.
// The n - 1 rows make groups of `cells`, the last of a single row.
template <typename W>
inline constexpr std::int32_t column_groups = (n - 1 + W::cells - 1) / W::cells;

// How a sweep forms x / s: see Form.
template <typename W, Form form>
inline typename W::Reg quotient(typename W::Reg x, const DivisionPlan& d, typename W::Stored stored,
                                typename W::BandCheck& band) {
  const typename W::Reg s = W::set1(d.s);
  if constexpr (form == Form::divide) {
    return W::divide(x, s);
  } else {
    const typename W::Reg q = W::reciprocal_quotient(x, s, d.reciprocal);
    if constexpr (form == Form::reciprocal) {
      band.add(x, stored);
      return q;
    } else {
      return W::divide_outside(q, x, s, stored, band);
    }
  }
}

// Every + and * whose operands can both be NaNs goes through the ordered
// helpers; 2 c has one such operand and stays an intrinsic.
template <typename W, Form form>
inline typename W::Reg update_slot(typename W::Reg c, typename W::Reg north, typename W::Reg south,
                                   typename W::Reg east, typename W::Reg west, const StepFactors& f,
                                   const DivisionPlan& d, typename W::Stored stored,
                                   typename W::BandCheck& band) {
  using ordered::add;
  using ordered::mul;
  using Reg = typename W::Reg;
  const Reg two_c = W::mul(W::two(), c);
  Reg lap = W::sub(north, two_c);
  lap = add(lap, south);
  lap = add(lap, east);
  lap = W::sub(lap, two_c);
  lap = add(lap, west);
  const Reg a = mul(lap, W::set1(f.h_re));
  const Reg b = mul(W::swap_parts(lap), W::set1(f.h_im));
  return W::sub(c, quotient<W, form>(W::numerator(a, b), d, stored, band));
}

// The column of cell n - 1, built while the rows are widened: the cell
// itself for the rows of group h (the last register stays zero), and its
// neighbours along the row, cells n - 2 and n, for the interior rows of
// group g.
template <typename W>
struct Column {
  typename W::Reg cell[column_groups<W> + 1];
  typename W::Reg south[column_groups<W>];
  typename W::Reg north[column_groups<W>];
};

template <typename W>
inline void clear_column(Column<W>& column) {
#pragma GCC unroll 16
  for (std::int32_t g = 0; g <= column_groups<W>; ++g) column.cell[g] = W::zero();
#pragma GCC unroll 16
  for (std::int32_t g = 0; g < column_groups<W>; ++g) {
    column.south[g] = W::zero();
    column.north[g] = W::zero();
  }
}

// Widens a row into its slots and takes its cells n - 2, n - 1 and n into
// the column: cell n - 1 is the first of the last slot, n - 2 the last of
// the slot before.
template <typename W>
inline void widen_row_and_column(const ComplexGrid& psi, std::int32_t row, typename W::Reg* slot,
                                 Column<W>& column) {
  constexpr std::int32_t rows = W::cells;
  constexpr std::int32_t last = slots<W> - 1;
  W::widen_row(psi.cell[row], slot);
  column.cell[row / rows] =
      W::template place_cell<0>(column.cell[row / rows], row % rows, slot[last]);
  if (row >= 1 && row < n) {
    const std::int32_t g = (row - 1) / rows;
    column.south[g] =
        W::template place_cell<W::cells - 1>(column.south[g], (row - 1) % rows, slot[last - 1]);
    column.north[g] = W::template place_cell<1>(column.north[g], (row - 1) % rows, slot[last]);
  }
}

// Cell n - 1 of the rows of group g (those below n), once the row after them
// (or n) is in the column. Each row's cell is stored alone, as the copy
// moves it.
template <typename W, Form form>
inline void update_column(const Column<W>& column, std::int32_t g, ComplexGrid& psi_next,
                          const StepFactors& f, const DivisionPlan& d,
                          typename W::BandCheck& band) {
  constexpr std::int32_t rows = W::cells;
  const typename W::Reg centre = W::north(column.cell[g], column.cell[g + 1]);
  const typename W::Reg east = W::column_east(column.cell[g], column.cell[g + 1]);
  const std::int32_t count = n - 1 - rows * g < rows ? n - 1 - rows * g : rows;
  const auto stored = static_cast<typename W::Stored>((1u << (2 * count)) - 1);
  W::store_column(W::narrow(update_slot<W, form>(centre, column.north[g], column.south[g], east,
                                                 column.cell[g], f, d, stored, band)),
                  psi_next, rows * g + 1, count);
}

// Returns whether every stored dividend lay inside the band (always true for
// Form::divide); psi_next is then right in every cell. Where one did not, the
// reciprocal form's cells may be wrong and the sweep must run again.
template <typename W, Form form>
inline bool sweep_with(const ComplexGrid& psi, ComplexGrid& psi_next, const StepFactors& f,
                       const DivisionPlan& d) {
  using Reg = typename W::Reg;
  // Copies the stores to psi_next cannot alias: the compiler may keep the
  // factors in registers instead of loading them again after every store.
  const StepFactors factors = f;
  const DivisionPlan division = d;
  typename W::BandCheck band;
  Reg rows[3][slots<W>];
  Column<W> column;
  clear_column(column);
  widen_row_and_column(psi, 0, rows[0], column);
  widen_row_and_column(psi, 1, rows[1], column);
#pragma GCC unroll 16
  for (std::int32_t ix = 1; ix < n; ++ix) {
    widen_row_and_column(psi, ix + 1, rows[(ix + 1) % 3], column);
    const Reg* west = rows[(ix - 1) % 3];
    const Reg* centre = rows[ix % 3];
    const Reg* east = rows[(ix + 1) % 3];
    ComplexSingle* out = psi_next.cell[ix];
    // The full slots; cell n - 1 goes with its column.
#pragma GCC unroll 16
    for (std::int32_t s = 1; s < slots<W> - 1; ++s) {
      const Reg north = W::north(centre[s], centre[s + 1]);
      const Reg south = W::south(centre[s - 1], centre[s]);
      W::store_cells(&out[W::cells * (s - 1) + 1],
                     W::narrow(update_slot<W, form>(centre[s], north, south, east[s], west[s],
                                                    factors, division, W::all_stored, band)));
    }
#pragma GCC unroll 16
    for (std::int32_t g = 0; g < column_groups<W>; ++g) {
      const std::int32_t after_group = W::cells * g + W::cells + 1;
      const std::int32_t last_row_needed = after_group < n ? after_group : n;
      if (ix + 1 == last_row_needed) {
        update_column<W, form>(column, g, psi_next, factors, division, band);
      }
    }
  }
  return band.all_inside();
}

// Two registers of dividends at a time, as a sweep takes them: the
// reciprocal form with its check of both registers first, and lane by lane
// again where a dividend lay outside the band.
template <typename W>
void divide_all(const double* x, double* quotients, std::size_t count, const DivisionPlan& d) {
  using Reg = typename W::Reg;
  constexpr std::size_t lanes = 2 * W::cells;
  std::size_t i = 0;
  for (; i + 2 * lanes <= count; i += 2 * lanes) {
    const Reg first = W::load(x + i);
    const Reg second = W::load(x + i + lanes);
    typename W::BandCheck band;
    Reg q1;
    Reg q2;
    if (d.by_reciprocal) {
      q1 = quotient<W, Form::reciprocal>(first, d, W::all_stored, band);
      q2 = quotient<W, Form::reciprocal>(second, d, W::all_stored, band);
      if (!band.all_inside()) {
        q1 = quotient<W, Form::lane_by_lane>(first, d, W::all_stored, band);
        q2 = quotient<W, Form::lane_by_lane>(second, d, W::all_stored, band);
      }
    } else {
      q1 = quotient<W, Form::divide>(first, d, W::all_stored, band);
      q2 = quotient<W, Form::divide>(second, d, W::all_stored, band);
    }
    W::store(quotients + i, q1);
    W::store(quotients + i + lanes, q2);
  }
  for (; i < count; ++i) quotients[i] = x[i] / d.s;
}

// The sweep of the interior cells, in the form the divisor and the recent
// sweeps call for.
template <typename W>
void sweep(const ComplexGrid& psi, ComplexGrid& psi_next, const StepFactors& f,
           const DivisionPlan& d, FormMemory& memory) {
  sweep_choosing_form<sweep_with<W, Form::reciprocal>, sweep_with<W, Form::lane_by_lane>,
                      sweep_with<W, Form::divide>>(psi, psi_next, f, d, memory);
}

}  // namespace
}  // namespace wavebox::sim::step

#endif  // x86
