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
//   widen_cells(from)              `cells` cells from memory, in double
//   widen_cell(from)               one cell in the first cell, zeros after it
//   steady_factor(h_im), steady_numerator(a, b)
//                                  the steady sweep's numerator from a and
//                                  the product by steady_factor(h_im): the
//                                  same bits as numerator(a, b) with b the
//                                  product by h_im, where h_im is no NaN
//   steady_batch_rows              rows of one batch of the steady sweep
//   steady_batches_ahead           (optional, 1 if absent) how many batches
//                                  the steady sweep's first halves run ahead
//                                  of its second halves: 1 or 2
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

// ---- The steady state ----
//
// From the end of a run's first step on, every boundary cell of psi and of
// psi_next is (0, 0): the sweep never writes the boundary, the corners are
// reset and the copy carries those zeros into psi. The steady sweep counts
// on that (its caller checks it before every step): it loads no boundary
// cell, whose widened value is a known +0.0, and stores every new cell into
// psi_next and into psi at once, so that the corners and the copy have
// nothing left to do and psi equals psi_next in every cell. A row of psi is
// widened into registers before any new cell is stored into it, and the rows
// that read it take it from there.
//
// The updates go in batches, the registers of steady_batch_rows rows and the
// column registers whose rows are in by then, each operation made for every
// register of the batch before the next one, and the batches are
// pipelined: the Laplacians and numerators of one batch come before the
// quotients, conversions and stores of the batch before it (or two before,
// where the traits ask for it: steady_batches_ahead), so that the
// divider, the add pipes and the conversions work on different registers at
// once. The batches are small (a row), and the rows go in order: the next
// step's first rows need only this step's first ones, so it can start while
// this one ends. It always divides: a sweep in the reciprocal form may have
// to run again, and psi is no longer there to run it on.

// What one register's update reads.
template <typename W>
struct UpdateInputs {
  typename W::Reg centre;
  typename W::Reg north;
  typename W::Reg south;
  typename W::Reg east;
  typename W::Reg west;
};

// The rows of psi in registers: rows 0 and n, slot 0 and cell n are zeros.
template <typename W>
struct SteadyRows {
  typename W::Reg slot[n + 1][slots<W>];
};

// Widens interior row `row` into its slots, from memory its cells 1..n - 1
// only, and takes its cells n - 2 and n - 1 into the column (cell n, the
// column's north, is zero).
template <typename W>
[[gnu::always_inline]] inline void widen_interior_row(const ComplexGrid& psi, std::int32_t row,
                                                      SteadyRows<W>& rows, Column<W>& column) {
  constexpr std::int32_t cells = W::cells;
  constexpr std::int32_t last = slots<W> - 1;
  typename W::Reg* slot = rows.slot[row];
  slot[0] = W::zero();
#pragma GCC unroll 16
  for (std::int32_t s = 1; s < last; ++s) {
    slot[s] = W::widen_cells(&psi.cell[row][cells * (s - 1) + 1]);
  }
  slot[last] = W::widen_cell(&psi.cell[row][n - 1]);
  column.cell[row / cells] =
      W::template place_cell<0>(column.cell[row / cells], row % cells, slot[last]);
  const std::int32_t g = (row - 1) / cells;
  column.south[g] =
      W::template place_cell<cells - 1>(column.south[g], (row - 1) % cells, slot[last - 1]);
}

// The first row whose cell n - 1 column group g reads beyond its own rows.
template <typename W>
constexpr std::int32_t column_ready_row(std::int32_t g) {
  const std::int32_t after_group = W::cells * g + W::cells + 1;
  return after_group < n ? after_group : n;
}

// The batch that starts at interior row `first`: its rows first..end - 1,
// the rows it widens (those after widened_before up to end), and the column
// groups that are ready once they are in.
template <typename W, std::int32_t first>
struct Batch {
  static constexpr std::int32_t end =
      first + W::steady_batch_rows < n ? first + W::steady_batch_rows : n;
  static constexpr std::int32_t widened_before = first == 1 ? 0 : first;
  static constexpr bool has_column(std::int32_t g) {
    return column_ready_row<W>(g) > widened_before && column_ready_row<W>(g) <= end;
  }
  static constexpr std::int32_t columns = [] {
    std::int32_t count = 0;
    for (std::int32_t g = 0; g < column_groups<W>; ++g) count += has_column(g) ? 1 : 0;
    return count;
  }();
  static constexpr std::int32_t full = slots<W> - 2;  // the full slots of a row
  static constexpr std::int32_t count = (end - first) * full + columns;
};

// A batch between its two halves: each register's centre and dividend.
template <typename W, std::int32_t first>
struct Pending {
  typename W::Reg centre[Batch<W, first>::count];
  typename W::Reg dividend[Batch<W, first>::count];
};

// The first half of a batch: its rows widened, then update_slot's
// operations up to the dividend, in its order for each register, the
// batch's registers side by side.
template <typename W, std::int32_t first>
[[gnu::always_inline]] inline void batch_front(const ComplexGrid& psi, const StepFactors& f,
                                               SteadyRows<W>& rows, Column<W>& column,
                                               Pending<W, first>& pending) {
  using ordered::add;
  using ordered::mul;
  using B = Batch<W, first>;
  using Reg = typename W::Reg;
  constexpr std::int32_t count = B::count;
#pragma GCC unroll 16
  for (std::int32_t row = B::widened_before + 1; row <= B::end && row < n; ++row) {
    widen_interior_row(psi, row, rows, column);
  }
  UpdateInputs<W> in[count];
  std::int32_t k = 0;
#pragma GCC unroll 16
  for (std::int32_t row = first; row < B::end; ++row) {
    const Reg* centre = rows.slot[row];
#pragma GCC unroll 16
    for (std::int32_t s = 1; s <= B::full; ++s) {
      in[k++] = {centre[s], W::north(centre[s], centre[s + 1]), W::south(centre[s - 1], centre[s]),
                 rows.slot[row + 1][s], rows.slot[row - 1][s]};
    }
  }
#pragma GCC unroll 16
  for (std::int32_t g = 0; g < column_groups<W>; ++g) {
    if (B::has_column(g)) {
      in[k++] = {W::north(column.cell[g], column.cell[g + 1]), column.north[g], column.south[g],
                 W::column_east(column.cell[g], column.cell[g + 1]), column.cell[g]};
    }
  }
  Reg two_c[count];
  Reg lap[count];
#pragma GCC unroll 16
  for (std::int32_t j = 0; j < count; ++j) two_c[j] = W::mul(W::two(), in[j].centre);
#pragma GCC unroll 16
  for (std::int32_t j = 0; j < count; ++j) lap[j] = W::sub(in[j].north, two_c[j]);
#pragma GCC unroll 16
  for (std::int32_t j = 0; j < count; ++j) lap[j] = add(lap[j], in[j].south);
#pragma GCC unroll 16
  for (std::int32_t j = 0; j < count; ++j) lap[j] = add(lap[j], in[j].east);
#pragma GCC unroll 16
  for (std::int32_t j = 0; j < count; ++j) lap[j] = W::sub(lap[j], two_c[j]);
#pragma GCC unroll 16
  for (std::int32_t j = 0; j < count; ++j) lap[j] = add(lap[j], in[j].west);
#pragma GCC unroll 16
  for (std::int32_t j = 0; j < count; ++j) {
    pending.centre[j] = in[j].centre;
    pending.dividend[j] = W::steady_numerator(mul(lap[j], W::set1(f.h_re)),
                                              mul(W::swap_parts(lap[j]), W::steady_factor(f.h_im)));
  }
}

// The second half: the quotients, the new cells, and their stores into
// both grids.
template <typename W, std::int32_t first>
[[gnu::always_inline]] inline void batch_back(ComplexGrid& psi, ComplexGrid& psi_next,
                                              const DivisionPlan& d,
                                              const Pending<W, first>& pending) {
  using B = Batch<W, first>;
  constexpr std::int32_t cells = W::cells;
  typename W::Narrow out[B::count];
#pragma GCC unroll 16
  for (std::int32_t j = 0; j < B::count; ++j) {
    out[j] = W::narrow(W::sub(pending.centre[j], W::divide(pending.dividend[j], W::set1(d.s))));
  }
  std::int32_t k = 0;
#pragma GCC unroll 16
  for (std::int32_t row = first; row < B::end; ++row) {
#pragma GCC unroll 16
    for (std::int32_t s = 1; s <= B::full; ++s) {
      W::store_cells(&psi_next.cell[row][cells * (s - 1) + 1], out[k]);
      W::store_cells(&psi.cell[row][cells * (s - 1) + 1], out[k]);
      ++k;
    }
  }
#pragma GCC unroll 16
  for (std::int32_t g = 0; g < column_groups<W>; ++g) {
    if (B::has_column(g)) {
      const std::int32_t stored = n - 1 - cells * g < cells ? n - 1 - cells * g : cells;
      W::store_column(out[k], psi_next, cells * g + 1, stored);
      W::store_column(out[k], psi, cells * g + 1, stored);
      ++k;
    }
  }
}

// The batches pipelined: the first half of each batch, then the second half
// of the one before, so that the divider and the conversions of one batch
// run beside the additions of the next. A batch widens only rows after those
// the batch before stores, so every row is read before it is written.
template <typename W, std::int32_t first>
[[gnu::always_inline]] inline void steady_batches(const ComplexGrid& from, ComplexGrid& psi,
                                                  ComplexGrid& psi_next, const StepFactors& f,
                                                  const DivisionPlan& d, SteadyRows<W>& rows,
                                                  Column<W>& column,
                                                  const Pending<W, first>& current) {
  constexpr std::int32_t end = Batch<W, first>::end;
  if constexpr (end < n) {
    Pending<W, end> next;
    batch_front<W, end>(from, f, rows, column, next);
    batch_back<W, first>(psi, psi_next, d, current);
    steady_batches<W, end>(from, psi, psi_next, f, d, rows, column, next);
  } else {
    batch_back<W, first>(psi, psi_next, d, current);
  }
}

// How far the first halves of a traits type's steady sweep run ahead.
template <typename W>
constexpr std::int32_t steady_batches_ahead() {
  if constexpr (requires { W::steady_batches_ahead; }) {
    return W::steady_batches_ahead;
  } else {
    return 1;
  }
}

// As steady_batches, two batches ahead: the first half of each batch, then
// the second half of the one two before it. A batch still widens only rows
// after those any earlier batch stores.
template <typename W, std::int32_t first>
[[gnu::always_inline]] inline void steady_batches_two_ahead(
    const ComplexGrid& from, ComplexGrid& psi, ComplexGrid& psi_next, const StepFactors& f,
    const DivisionPlan& d, SteadyRows<W>& rows, Column<W>& column, const Pending<W, first>& current,
    const Pending<W, Batch<W, first>::end>& next) {
  constexpr std::int32_t end = Batch<W, first>::end;
  constexpr std::int32_t after_next = Batch<W, end>::end;
  if constexpr (after_next < n) {
    Pending<W, after_next> later;
    batch_front<W, after_next>(from, f, rows, column, later);
    batch_back<W, first>(psi, psi_next, d, current);
    steady_batches_two_ahead<W, end>(from, psi, psi_next, f, d, rows, column, next, later);
  } else {
    batch_back<W, first>(psi, psi_next, d, current);
    batch_back<W, end>(psi, psi_next, d, next);
  }
}

// The steady step: the sweep of `from` into psi and psi_next, by the
// divider. `from` is psi itself in a step (each of its rows is read before
// it is written); a grid of its own only in the benchmark of the sweep's
// throughput. The boundary cells of `from` are taken as (0, 0), and the
// step's psi and psi_next must have that boundary too.
template <typename W>
void steady_sweep(const ComplexGrid& from, ComplexGrid& psi, ComplexGrid& psi_next,
                  const StepFactors& f, const DivisionPlan& d) {
  // Copies the stores cannot alias, as in sweep_with.
  const StepFactors factors = f;
  const DivisionPlan division = d;
  SteadyRows<W> rows;
  Column<W> column;
  clear_column(column);
#pragma GCC unroll 16
  for (std::int32_t s = 0; s < slots<W>; ++s) {
    rows.slot[0][s] = W::zero();
    rows.slot[n][s] = W::zero();
  }
  Pending<W, 1> first;
  batch_front<W, 1>(from, factors, rows, column, first);
  constexpr std::int32_t second = Batch<W, 1>::end;
  if constexpr (steady_batches_ahead<W>() == 2 && second < n) {
    Pending<W, second> next;
    batch_front<W, second>(from, factors, rows, column, next);
    steady_batches_two_ahead<W, 1>(from, psi, psi_next, factors, division, rows, column, first,
                                   next);
  } else {
    steady_batches<W, 1>(from, psi, psi_next, factors, division, rows, column, first);
  }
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
