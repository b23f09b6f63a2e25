// The AVX-512 steady step's instructions with every dependency between them
// removed, for the benchmark's strict throughput floor.
//
// Each operation of steady_sweep<Avx512> (see the disassembly of
// time_step_avx512.cpp's object) is here once, in the order the sweep takes
// its rows, with the same instruction and the same width: 147 additions and
// subtractions, 63 multiplications, 21 divisions, 27 widenings and 21
// narrowings, 81 shuffles (42 alignments along the rows and the column, 21
// swaps of the parts, 18 placements into the column), 36 stores of four
// cells and 18 of one (with the 2 extractions they take), 9 loads of one
// cell and the 9 moves that clear a register's upper part. But every register
// operand is one of a few values set before the first operation and never
// written again, every load reads a grid that nothing writes, and every
// result goes to a register nothing reads or to a store nothing loads: no
// operation waits for another, so the time is that of the instructions
// alone. Merging masks become zeroing masks (a merge would read the
// destination). Each operation is an asm statement of its own, so the
// compiler neither merges nor drops any.
#include "unchained_step_avx512.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cstdint>

#include "sim/numerics/simulation_state.h"
#include "sim/numerics/step_plan.h"
#include "sim/numerics/time_step_paths.h"

namespace wavebox::bench {
namespace {

#define WAVEBOX_AVX512 [[gnu::always_inline, gnu::target("avx512f")]] inline

using sim::ComplexGrid;
using sim::ComplexSingle;

constexpr std::int32_t n = sim::step::usual_grid_intervals;
constexpr std::int32_t cells = 4;  // per register
constexpr std::int32_t full_slots = (n - 2) / cells;

// The values every operation reads (a's lower parts where it takes fewer
// cells).
struct Inputs {
  __m512d a;
  __m512d b;
  __mmask8 mask;
};

WAVEBOX_AVX512 void add(const Inputs& in) {
  __m512d r;
  asm volatile("vaddpd %2, %1, %0" : "=v"(r) : "v"(in.a), "v"(in.b));
}
WAVEBOX_AVX512 void sub(const Inputs& in) {
  __m512d r;
  asm volatile("vsubpd %2, %1, %0" : "=v"(r) : "v"(in.a), "v"(in.b));
}
WAVEBOX_AVX512 void mul(const Inputs& in) {
  __m512d r;
  asm volatile("vmulpd %2, %1, %0" : "=v"(r) : "v"(in.a), "v"(in.b));
}
WAVEBOX_AVX512 void div(const Inputs& in) {
  __m512d r;
  asm volatile("vdivpd %2, %1, %0" : "=v"(r) : "v"(in.a), "v"(in.b));
}
template <int qwords>
WAVEBOX_AVX512 void align(const Inputs& in) {
  __m512d r;
  asm volatile("valignq %3, %2, %1, %0" : "=v"(r) : "v"(in.a), "v"(in.b), "i"(qwords));
}
WAVEBOX_AVX512 void swap_parts(const Inputs& in) {
  __m512d r;
  asm volatile("vpermilpd $0x55, %1, %0" : "=v"(r) : "v"(in.a));
}
template <int every>
WAVEBOX_AVX512 void place_cell(const Inputs& in) {
  __m512d r;
  asm volatile("vshuff64x2 %3, %1, %1, %0%{%2%}%{z%}"
               : "=v"(r)
               : "v"(in.a), "Yk"(in.mask), "i"(every));
}
// Four cells from memory, in double.
WAVEBOX_AVX512 void widen_cells(const ComplexSingle* from) {
  __m512d r;
  asm volatile("vcvtps2pd %1, %0" : "=v"(r) : "m"(*reinterpret_cast<const __m256*>(from)));
}
// One cell: its load, its widening, and the move that clears the rest.
WAVEBOX_AVX512 void widen_cell(const Inputs& in, const ComplexSingle* from) {
  __m128 loaded;
  __m128d wide;
  __m128d cleared;
  asm volatile("vmovq %1, %0" : "=v"(loaded) : "m"(*reinterpret_cast<const std::int64_t*>(from)));
  asm volatile("vcvtps2pd %x1, %0" : "=v"(wide) : "v"(in.a));
  asm volatile("vmovaps %x1, %0" : "=v"(cleared) : "v"(in.a));
}
WAVEBOX_AVX512 void narrow(const Inputs& in) {
  __m256 r;
  asm volatile("vcvtpd2ps %1, %0" : "=v"(r) : "v"(in.a));
}
WAVEBOX_AVX512 void store_cells(const Inputs& in, ComplexSingle* to) {
  asm volatile("vmovups %t1, %0" : "=m"(*reinterpret_cast<__m256*>(to)) : "v"(in.a));
}
WAVEBOX_AVX512 void extract_high(const Inputs& in) {
  __m128 r;
  asm volatile("vextractf128 $1, %t1, %0" : "=v"(r) : "v"(in.a));
}
WAVEBOX_AVX512 void store_low(const Inputs& in, ComplexSingle* to) {
  asm volatile("vmovlps %x1, %0" : "=m"(*reinterpret_cast<std::int64_t*>(to)) : "v"(in.a));
}
WAVEBOX_AVX512 void store_high(const Inputs& in, ComplexSingle* to) {
  asm volatile("vmovhps %x1, %0" : "=m"(*reinterpret_cast<std::int64_t*>(to)) : "v"(in.a));
}

// A register's update up to its dividend: 2 c, the Laplacian's five
// additions and subtractions, the product by h and the numerator's one addition.
WAVEBOX_AVX512 void front(const Inputs& in) {
  mul(in);
  sub(in);
  add(in);
  add(in);
  sub(in);
  add(in);
  swap_parts(in);
  mul(in);
  mul(in);
  add(in);
}

// The rest: the quotient, the new cells and their narrowing.
WAVEBOX_AVX512 void back(const Inputs& in) {
  div(in);
  sub(in);
  narrow(in);
}

// A row's slots from memory, and its two cells into the column.
WAVEBOX_AVX512 void widen_row(const Inputs& in, const ComplexGrid& from, std::int32_t row) {
  for (std::int32_t s = 1; s <= full_slots; ++s) widen_cells(&from.cell[row][cells * (s - 1) + 1]);
  widen_cell(in, &from.cell[row][n - 1]);
  place_cell<0x00>(in);
  place_cell<0xFF>(in);
}

// The row's full slots up to their dividends: each slot's north and south
// first.
WAVEBOX_AVX512 void front_row(const Inputs& in) {
  for (std::int32_t s = 1; s <= full_slots; ++s) {
    align<2>(in);
    align<6>(in);
  }
  for (std::int32_t s = 1; s <= full_slots; ++s) front(in);
}

WAVEBOX_AVX512 void back_row(const Inputs& in, ComplexGrid& psi, ComplexGrid& psi_next,
                             std::int32_t row) {
  for (std::int32_t s = 1; s <= full_slots; ++s) {
    back(in);
    store_cells(in, &psi_next.cell[row][cells * (s - 1) + 1]);
    store_cells(in, &psi.cell[row][cells * (s - 1) + 1]);
  }
}

// Column group g: rows 4 g + 1 on, `count` of them.
constexpr std::int32_t column_rows(std::int32_t g) {
  return n - 1 - cells * g < cells ? n - 1 - cells * g : cells;
}

WAVEBOX_AVX512 void front_column(const Inputs& in) {
  align<2>(in);
  align<4>(in);
  front(in);
}

WAVEBOX_AVX512 void store_column(const Inputs& in, ComplexGrid& to, std::int32_t g) {
  const std::int32_t first = cells * g + 1;
  const std::int32_t count = column_rows(g);
  store_low(in, &to.cell[first][n - 1]);
  if (count > 1) store_high(in, &to.cell[first + 1][n - 1]);
  if (count > 2) store_low(in, &to.cell[first + 2][n - 1]);
  if (count > 3) store_high(in, &to.cell[first + 3][n - 1]);
}

WAVEBOX_AVX512 void back_column(const Inputs& in, ComplexGrid& psi, ComplexGrid& psi_next,
                                std::int32_t g) {
  back(in);
  if (column_rows(g) > 2) extract_high(in);
  store_column(in, psi_next, g);
  store_column(in, psi, g);
}

// Whether column group g is ready once row `row` is in: the row after its
// own, or n.
constexpr bool column_ready(std::int32_t g, std::int32_t row) {
  const std::int32_t after = cells * g + cells + 1;
  return (after < n ? after : n) == row;
}

}  // namespace

[[gnu::target("avx512f")]] void unchained_steady_step_avx512(const ComplexGrid& from,
                                                             ComplexGrid& psi,
                                                             ComplexGrid& psi_next,
                                                             const sim::step::StepFactors& f,
                                                             const sim::step::DivisionPlan& d) {
  // The sweep's four broadcasts: 2, the two parts of h and s.
  // The divisions take the step's own divisor, so that the divider's time is
  // that of the step's operands.
  Inputs in{};
  asm volatile("vbroadcastsd %1, %0" : "=v"(in.a) : "m"(f.h_re));
  asm volatile("vbroadcastsd %1, %0" : "=v"(in.b) : "m"(d.s));
  __m512d spare;
  asm volatile("vbroadcastsd %1, %0" : "=v"(spare) : "m"(f.h_im));
  asm volatile("vbroadcastsd %1, %0" : "=v"(spare) : "m"(f.s));
  in.mask = 0x55;
  // As the sweep: rows 1 and 2 in and row 1 up to its dividends, then for
  // each later row its widening and dividends before the quotients and
  // stores of the row before, the column groups where they are ready.
  widen_row(in, from, 1);
  widen_row(in, from, 2);
  front_row(in);
#pragma GCC unroll 16
  for (std::int32_t row = 2; row < n; ++row) {
    if (row + 1 < n) widen_row(in, from, row + 1);
    front_row(in);
#pragma GCC unroll 4
    for (std::int32_t g = 0; g < 3; ++g) {
      if (column_ready(g, row + 1)) front_column(in);
    }
    back_row(in, psi, psi_next, row - 1);
#pragma GCC unroll 4
    for (std::int32_t g = 0; g < 3; ++g) {
      if (column_ready(g, row)) back_column(in, psi, psi_next, g);
    }
  }
  back_row(in, psi, psi_next, n - 1);
#pragma GCC unroll 4
  for (std::int32_t g = 0; g < 3; ++g) {
    if (column_ready(g, n)) back_column(in, psi, psi_next, g);
  }
}

}  // namespace wavebox::bench

#endif  // x86
