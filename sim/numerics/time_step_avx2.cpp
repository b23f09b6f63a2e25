// The AVX2 form of the time step, two cells per register, compiled for AVX2
// with fused multiply-adds; chosen only where the processor has both.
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

// What a sweep has seen of its dividends: for the reciprocal form the
// largest difference of the packed high halves (with a register waiting for
// its pair), for the lane-by-lane form the lanes found outside. `stored` has
// one bit per lane: a register's lanes that are not stored (the column's
// last group holds one row) hold cells outside the interior, which must not
// count.
class BandCheckAvx2 {
 public:
  BandCheckAvx2()
      : worst_(_mm256_setzero_si256()),
        outside_(_mm256_setzero_si256()),
        pending_(_mm256_setzero_pd()) {}

  void add(__m256d x, int stored) {
    // A register that stores its low cell only (the column's single row):
    // that cell fills both halves.
    if (stored != 0xF) x = _mm256_permute2f128_pd(x, x, 0x00);
    if (has_pending_) {
      pack(pending_, x);
      has_pending_ = false;
    } else {
      pending_ = x;
      has_pending_ = true;
    }
  }

  void note_outside(__m256i lanes) { outside_ = _mm256_or_si256(outside_, lanes); }

  bool all_inside() {
    if (has_pending_) pack(pending_, pending_);
    has_pending_ = false;
    const __m256i last_inside = _mm256_set1_epi32(static_cast<int>(band_width_high_half - 1));
    const __m256i above = _mm256_xor_si256(_mm256_max_epu32(worst_, last_inside), last_inside);
    const __m256i any = _mm256_or_si256(above, outside_);
    return _mm256_testz_si256(any, any) != 0;
  }

 private:
  void pack(__m256d a, __m256d b) {
    const __m256i high = _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castpd_ps(a), _mm256_castpd_ps(b), 0xDD));  // odd halves
    const __m256i offset = _mm256_sub_epi32(
        _mm256_slli_epi32(high, 1), _mm256_set1_epi32(static_cast<int>(band_low_high_half)));
    worst_ = _mm256_max_epu32(worst_, offset);
  }

  __m256i worst_;    // the largest difference of the packed high halves
  __m256i outside_;  // the lanes the lane-by-lane form found outside
  __m256d pending_;  // a register waiting for its pair
  bool has_pending_ = false;
};

// How a sweep forms x / s: see Form.
constexpr std::uint64_t top_bit = 0x8000000000000000ull;
template <Form form>
inline __m256d quotient_avx2(__m256d x, const DivisionPlan& d, int stored, BandCheckAvx2& band) {
  const __m256d s = _mm256_set1_pd(d.s);
  if constexpr (form == Form::divide) {
    return _mm256_div_pd(x, s);
  } else {
    const __m256d r = _mm256_set1_pd(d.reciprocal);
    const __m256d y = _mm256_mul_pd(x, r);
    const __m256d remainder = _mm256_fnmadd_pd(s, y, x);  // x - s y, exact
    const __m256d q = _mm256_fmadd_pd(remainder, r, y);
    if constexpr (form == Form::reciprocal) {
      band.add(x, stored);
      return q;
    } else {
      // Lane by lane, on the whole 64 bits. AVX2 compares signed integers
      // only: adding 2^63 to both sides turns the unsigned comparison into a
      // signed one.
      const __m256i offset =
          _mm256_add_epi64(_mm256_slli_epi64(_mm256_castpd_si256(x), 1),
                           _mm256_set1_epi64x(static_cast<long long>(top_bit - band_low)));
      __m256i outside = _mm256_cmpgt_epi64(
          offset, _mm256_set1_epi64x(static_cast<long long>((band_width - 1) ^ top_bit)));
      if (stored != 0xF) {
        const long long all = -1;
        outside = _mm256_and_si256(
            outside, _mm256_set_epi64x((stored & 8) != 0 ? all : 0, (stored & 4) != 0 ? all : 0,
                                       (stored & 2) != 0 ? all : 0, (stored & 1) != 0 ? all : 0));
      }
      band.note_outside(outside);
      if (_mm256_testz_si256(outside, outside) != 0) return q;
      return _mm256_blendv_pd(q, _mm256_div_pd(x, s), _mm256_castsi256_pd(outside));
    }
  }
}

// ---- AVX2: two cells per register ----

inline __m256d two_avx2() {
  __m256d two = _mm256_set1_pd(2.0);
  asm("" : "+x"(two));
  return two;
}

// Slots 0 .. n / 2 of a row: cell 0 twice (the high one is read), then cells
// (1, 2), (3, 4) and so on up to (n - 1, n), whose two cells are read one by
// one.
constexpr std::int32_t slots_avx2 = n / 2 + 1;

inline void widen_row_avx2(const ComplexSingle* row, __m256d* slots) {
  // Cell 0 in both halves: a broadcast from memory is a load alone, with no
  // shuffle.
  long long cell0 = 0;
  __builtin_memcpy(&cell0, row, sizeof cell0);
  slots[0] = _mm256_cvtps_pd(_mm_castsi128_ps(_mm_set1_epi64x(cell0)));
#pragma GCC unroll 16
  for (std::int32_t s = 1; s < slots_avx2 - 1; ++s) {
    slots[s] = _mm256_cvtps_pd(_mm_loadu_ps(&row[2 * s - 1].re));
  }
  const __m128 pair =
      _mm_loadh_pi(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + n - 1))),
                   reinterpret_cast<const __m64*>(row + n));
  slots[slots_avx2 - 1] = _mm256_cvtps_pd(pair);
}

template <Form form>
inline __m256d update_slot_avx2(__m256d c, __m256d north, __m256d south, __m256d east, __m256d west,
                                const StepFactors& f, const DivisionPlan& d, int stored,
                                BandCheckAvx2& band) {
  const __m256d two_c = _mm256_mul_pd(two_avx2(), c);
  __m256d lap = _mm256_sub_pd(north, two_c);
  lap = add(lap, south);
  lap = add(lap, east);
  lap = _mm256_sub_pd(lap, two_c);
  lap = add(lap, west);
  const __m256d a = mul(lap, _mm256_set1_pd(f.h_re));
  const __m256d b = mul(_mm256_permute_pd(lap, 0x5), _mm256_set1_pd(f.h_im));
  // addsub: an exact a - b in the real lanes, an exact a + b in the others.
  const __m256d num = _mm256_addsub_pd(a, b);
  return _mm256_sub_pd(c, quotient_avx2<form>(num, d, stored, band));
}

// Cell n - 1 of the rows, two rows to a register, as a column of its own: as
// a row's last slot it would leave cell n's half idle. The interior rows
// 1..n - 1 make n / 2 pairs, the last of a single row.
constexpr std::int32_t column_pairs = n / 2;

// The column of cell n - 1 for AVX2, built while the rows are widened: the
// cell itself for rows 2h and 2h + 1, and its neighbours along the row,
// cells n - 2 and n, for the interior rows 2g + 1 and 2g + 2.
struct ColumnAvx2 {
  __m256d cell[column_pairs + 1];
  __m256d south[column_pairs];
  __m256d north[column_pairs];
};

// Puts half `half` of `from` (one cell) at cell `position` (0 or 1) of `to`.
template <int half>
inline __m256d place_cell_avx2(__m256d to, std::int32_t position, __m256d from) {
  // Each half of the result comes from from's halves (0, 1) or to's (2, 3).
  if (position == 0) return _mm256_permute2f128_pd(from, to, half | 3 << 4);
  return _mm256_permute2f128_pd(from, to, 2 | half << 4);
}

// Widens a row into its slots and takes its cells n - 2, n - 1 and n into
// the column: cells n - 1 and n make the last slot, n - 2 is the high half of
// the slot before.
inline void widen_row_and_column_avx2(const ComplexGrid& psi, std::int32_t row, __m256d* slots,
                                      ColumnAvx2& column) {
  widen_row_avx2(psi.cell[row], slots);
  column.cell[row / 2] = place_cell_avx2<0>(column.cell[row / 2], row % 2, slots[slots_avx2 - 1]);
  if (row >= 1 && row < n) {
    const std::int32_t g = (row - 1) / 2;
    column.south[g] = place_cell_avx2<1>(column.south[g], (row - 1) % 2, slots[slots_avx2 - 2]);
    column.north[g] = place_cell_avx2<1>(column.north[g], (row - 1) % 2, slots[slots_avx2 - 1]);
  }
}

// Cell n - 1 of rows 2g + 1 and 2g + 2 (those below n), once row 2g + 3 (or
// n) is in the column. Each row's cell is stored alone, as the copy moves it.
template <Form form>
inline void update_column_avx2(const ColumnAvx2& column, std::int32_t g, ComplexGrid& psi_next,
                               const StepFactors& f, const DivisionPlan& d, BandCheckAvx2& band) {
  const __m256d centre = _mm256_permute2f128_pd(column.cell[g], column.cell[g + 1], 0x21);
  const bool both = 2 * g + 2 < n;
  const __m128 next = _mm256_cvtpd_ps(
      update_slot_avx2<form>(centre, column.north[g], column.south[g], column.cell[g + 1],
                             column.cell[g], f, d, both ? 0xF : 0x3, band));
  _mm_storel_pi(reinterpret_cast<__m64*>(&psi_next.cell[2 * g + 1][n - 1]), next);
  if (both) _mm_storeh_pi(reinterpret_cast<__m64*>(&psi_next.cell[2 * g + 2][n - 1]), next);
}

// Returns whether every stored dividend lay inside the band (always true for
// Form::divide); psi_next is then right in every cell. Where one did not, the
// reciprocal form's cells may be wrong and the sweep must run again.
template <Form form>
inline bool sweep_avx2_with(const ComplexGrid& psi, ComplexGrid& psi_next, const StepFactors& f,
                            const DivisionPlan& d) {
  // Copies the stores to psi_next cannot alias: the compiler may keep the
  // factors in registers instead of loading them again after every store.
  const StepFactors factors = f;
  const DivisionPlan division = d;
  BandCheckAvx2 band;
  __m256d rows[3][slots_avx2];
  ColumnAvx2 column;
#pragma GCC unroll 16
  for (std::int32_t h = 0; h <= column_pairs; ++h) column.cell[h] = _mm256_setzero_pd();
#pragma GCC unroll 16
  for (std::int32_t g = 0; g < column_pairs; ++g) {
    column.south[g] = _mm256_setzero_pd();
    column.north[g] = _mm256_setzero_pd();
  }
  widen_row_and_column_avx2(psi, 0, rows[0], column);
  widen_row_and_column_avx2(psi, 1, rows[1], column);
#pragma GCC unroll 16
  for (std::int32_t ix = 1; ix < n; ++ix) {
    widen_row_and_column_avx2(psi, ix + 1, rows[(ix + 1) % 3], column);
    const __m256d* west = rows[(ix - 1) % 3];
    const __m256d* centre = rows[ix % 3];
    const __m256d* east = rows[(ix + 1) % 3];
    ComplexSingle* out = psi_next.cell[ix];
    // The full slots; cell n - 1 goes with its column.
#pragma GCC unroll 16
    for (std::int32_t s = 1; s < slots_avx2 - 1; ++s) {
      // north: cells + 1 (the slot's high cell, then the next slot's low one);
      // south: cells - 1 (the slot before's high cell, then the low one).
      const __m256d north = _mm256_permute2f128_pd(centre[s], centre[s + 1], 0x21);
      const __m256d south = _mm256_permute2f128_pd(centre[s - 1], centre[s], 0x21);
      const __m128 next = _mm256_cvtpd_ps(update_slot_avx2<form>(
          centre[s], north, south, east[s], west[s], factors, division, 0xF, band));
      _mm_storeu_ps(&out[2 * s - 1].re, next);
    }
#pragma GCC unroll 16
    for (std::int32_t g = 0; g < column_pairs; ++g) {
      const std::int32_t last_row_needed = 2 * g + 3 < n ? 2 * g + 3 : n;
      if (ix + 1 == last_row_needed) {
        update_column_avx2<form>(column, g, psi_next, factors, division, band);
      }
    }
  }
  return band.all_inside();
}

// Eight or sixteen dividends at a time, in two registers, as a sweep takes
// them: the reciprocal form with its check of both registers first, and lane
// by lane again where a dividend lay outside the band.
void divide_all_avx2(const double* x, double* quotient, std::size_t count, const DivisionPlan& d) {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256d first = _mm256_loadu_pd(x + i);
    const __m256d second = _mm256_loadu_pd(x + i + 4);
    BandCheckAvx2 band;
    __m256d q1;
    __m256d q2;
    if (d.by_reciprocal) {
      q1 = quotient_avx2<Form::reciprocal>(first, d, 0xF, band);
      q2 = quotient_avx2<Form::reciprocal>(second, d, 0xF, band);
      if (!band.all_inside()) {
        q1 = quotient_avx2<Form::lane_by_lane>(first, d, 0xF, band);
        q2 = quotient_avx2<Form::lane_by_lane>(second, d, 0xF, band);
      }
    } else {
      q1 = quotient_avx2<Form::divide>(first, d, 0xF, band);
      q2 = quotient_avx2<Form::divide>(second, d, 0xF, band);
    }
    _mm256_storeu_pd(quotient + i, q1);
    _mm256_storeu_pd(quotient + i + 4, q2);
  }
  for (; i < count; ++i) quotient[i] = x[i] / d.s;
}

}  // namespace

void sweep_avx2(const ComplexGrid& psi, ComplexGrid& psi_next, const StepFactors& f,
                const DivisionPlan& d, FormMemory& memory) {
  sweep_choosing_form<sweep_avx2_with<Form::reciprocal>, sweep_avx2_with<Form::lane_by_lane>,
                      sweep_avx2_with<Form::divide>>(psi, psi_next, f, d, memory);
}

void copy_rows_avx2(const ComplexGrid& from, ComplexGrid& to) {
  copy_rows<2>(from, to);
}

void divide_avx2(const double* x, double* quotient, std::size_t count, const DivisionPlan& d) {
  divide_all_avx2(x, quotient, count, d);
}

}  // namespace wavebox::sim::step

#endif  // x86
