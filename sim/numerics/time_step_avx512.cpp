// The AVX-512 form of the time step, four cells per register, compiled for
// AVX-512F; chosen only where the processor has it.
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

// The zero-masking forms with every lane selected: the unmasked intrinsics of
// this compiler trip its own uninitialised-value warning.
constexpr __mmask8 all_lanes = 0xFF;
constexpr __mmask16 all_lanes16 = 0xFFFF;

// The band check of the AVX-512 sweeps, as BandCheckAvx2 with sixteen high
// halves at a time.
class BandCheckAvx512 {
 public:
  BandCheckAvx512() : worst_(_mm512_setzero_si512()), pending_(_mm512_setzero_pd()) {}

  void add(__m512d x, __mmask8 stored) {
    // A register that stores its first cell only (the column's single row):
    // that cell fills all four.
    if (stored != all_lanes) x = _mm512_maskz_shuffle_f64x2(all_lanes, x, x, 0x00);
    if (has_pending_) {
      pack(pending_, x);
      has_pending_ = false;
    } else {
      pending_ = x;
      has_pending_ = true;
    }
  }

  void note_outside(__mmask8 lanes) { outside_ = static_cast<__mmask8>(outside_ | lanes); }

  bool all_inside() {
    if (has_pending_) pack(pending_, pending_);
    has_pending_ = false;
    const __mmask16 above = _mm512_cmpgt_epu32_mask(
        worst_, _mm512_set1_epi32(static_cast<int>(band_width_high_half - 1)));
    return above == 0 && outside_ == 0;
  }

 private:
  void pack(__m512d a, __m512d b) {
    const __m512i high = _mm512_castps_si512(_mm512_maskz_shuffle_ps(
        all_lanes16, _mm512_castpd_ps(a), _mm512_castpd_ps(b), 0xDD));  // odd halves
    const __m512i offset =
        _mm512_maskz_sub_epi32(all_lanes16, _mm512_maskz_slli_epi32(all_lanes16, high, 1),
                               _mm512_set1_epi32(static_cast<int>(band_low_high_half)));
    worst_ = _mm512_maskz_max_epu32(all_lanes16, worst_, offset);
  }

  __m512i worst_;         // the largest difference of the packed high halves
  __m512d pending_;       // a register waiting for its pair
  __mmask8 outside_ = 0;  // the lanes the lane-by-lane form found outside
  bool has_pending_ = false;
};

template <Form form>
inline __m512d quotient_avx512(__m512d x, const DivisionPlan& d, __mmask8 stored,
                               BandCheckAvx512& band) {
  const __m512d s = _mm512_set1_pd(d.s);
  if constexpr (form == Form::divide) {
    return _mm512_maskz_div_pd(all_lanes, x, s);
  } else {
    const __m512d r = _mm512_set1_pd(d.reciprocal);
    const __m512d y = _mm512_maskz_mul_pd(all_lanes, x, r);
    const __m512d remainder = _mm512_maskz_fnmadd_pd(all_lanes, s, y, x);  // x - s y, exact
    const __m512d q = _mm512_maskz_fmadd_pd(all_lanes, remainder, r, y);
    if constexpr (form == Form::reciprocal) {
      band.add(x, stored);
      return q;
    } else {
      // Lane by lane, on the whole 64 bits.
      const __m512i offset = _mm512_maskz_sub_epi64(
          all_lanes, _mm512_maskz_slli_epi64(all_lanes, _mm512_castpd_si512(x), 1),
          _mm512_set1_epi64(static_cast<long long>(band_low)));
      const __mmask8 outside = _mm512_mask_cmp_epu64_mask(
          stored, offset, _mm512_set1_epi64(static_cast<long long>(band_width)), _MM_CMPINT_NLT);
      band.note_outside(outside);
      if (outside == 0) return q;
      return _mm512_mask_div_pd(q, outside, x, s);
    }
  }
}

// ---- AVX-512: four cells per register ----

inline __m512d two_avx512() {
  __m512d two = _mm512_set1_pd(2.0);
  asm("" : "+v"(two));
  return two;
}

inline __m512d widen_avx512(__m256 floats) {
  return _mm512_maskz_cvtps_pd(all_lanes, floats);
}

// Slots 0 .. (n + 2) / 4 of a row: cell 0 four times (the last one is read),
// then cells 1..4, 5..8 and so on, and last (n - 1, n), read one by one, in
// its first half.
constexpr std::int32_t slots_avx512 = (n + 2) / 4 + 1;

inline void widen_row_avx512(const ComplexSingle* row, __m512d* slots) {
  // Cell 0 in every cell lane: a broadcast from memory is a load alone, with
  // no shuffle.
  long long cell0 = 0;
  __builtin_memcpy(&cell0, row, sizeof cell0);
  slots[0] = widen_avx512(_mm256_castsi256_ps(_mm256_set1_epi64x(cell0)));
#pragma GCC unroll 16
  for (std::int32_t s = 1; s < slots_avx512 - 1; ++s) {
    slots[s] = widen_avx512(_mm256_loadu_ps(&row[4 * s - 3].re));
  }
  const __m128 pair =
      _mm_loadh_pi(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + n - 1))),
                   reinterpret_cast<const __m64*>(row + n));
  // Lanes 4..7 are left undefined: nothing reads them (the row's last slot
  // is read for cell n - 1 as a neighbour and for the column only).
  slots[slots_avx512 - 1] = _mm512_castpd256_pd512(_mm256_cvtps_pd(pair));
}

// Shifts by whole cells across two slots: the result starts `qwords` lanes
// into `low` and goes on into `high`.
template <int qwords>
inline __m512d shift_lanes_avx512(__m512d high, __m512d low) {
  return _mm512_castsi512_pd(_mm512_maskz_alignr_epi64(all_lanes, _mm512_castpd_si512(high),
                                                       _mm512_castpd_si512(low), qwords));
}

template <Form form>
inline __m512d update_slot_avx512(__m512d c, __m512d north, __m512d south, __m512d east,
                                  __m512d west, const StepFactors& f, const DivisionPlan& d,
                                  __mmask8 stored, BandCheckAvx512& band) {
  const __m512d two_c = _mm512_mul_pd(two_avx512(), c);
  __m512d lap = _mm512_sub_pd(north, two_c);
  lap = add(lap, south);
  lap = add(lap, east);
  lap = _mm512_sub_pd(lap, two_c);
  lap = add(lap, west);
  const __m512d a = mul(lap, _mm512_set1_pd(f.h_re));
  const __m512d b = mul(_mm512_maskz_permute_pd(all_lanes, lap, 0x55), _mm512_set1_pd(f.h_im));
  // The sum in every lane, then the difference written over the real lanes.
  const __m512d num = _mm512_mask_sub_pd(add(a, b), 0x55, a, b);
  return _mm512_sub_pd(c, quotient_avx512<form>(num, d, stored, band));
}

// Cell n - 1 of the rows, four rows to a register, so that the column
// next to the boundary fills whole registers too: as a row's last slot it
// would leave three of four cells idle. The interior rows 1..n - 1 make
// n - 1 = 4k + 1 of them: k groups of four and one of a single row.
constexpr std::int32_t column_groups = (n - 1 + 3) / 4;

// Puts 128-bit lane `lane` of `from` (one cell) at cell `position` of `to`.
template <int lane>
inline __m512d place_cell_avx512(__m512d to, std::int32_t position, __m512d from) {
  constexpr int every = lane | lane << 2 | lane << 4 | lane << 6;
  return _mm512_mask_shuffle_f64x2(to, static_cast<__mmask8>(0x3u << (2 * position)), from, from,
                                   every);
}

// The column of cell n - 1, built while the rows are widened: the cell
// itself for rows 4g .. 4g + 3 (the last register stays zero), and its
// neighbours along the row, cells n - 2 and n, for the interior rows
// 4g + 1 .. 4g + 4.
struct ColumnAvx512 {
  __m512d cell[column_groups + 1];
  __m512d south[column_groups];
  __m512d north[column_groups];
};

inline void clear_column_avx512(ColumnAvx512& column) {
#pragma GCC unroll 16
  for (std::int32_t g = 0; g <= column_groups; ++g) column.cell[g] = _mm512_setzero_pd();
#pragma GCC unroll 16
  for (std::int32_t g = 0; g < column_groups; ++g) {
    column.south[g] = _mm512_setzero_pd();
    column.north[g] = _mm512_setzero_pd();
  }
}

// Widens a row into its slots and takes its cells n - 2, n - 1 and n into
// the column: cell n - 1 is the first of the last slot, n - 2 the last of
// the slot before.
inline void widen_row_and_column_avx512(const ComplexGrid& psi, std::int32_t row, __m512d* slots,
                                        ColumnAvx512& column) {
  widen_row_avx512(psi.cell[row], slots);
  column.cell[row / 4] =
      place_cell_avx512<0>(column.cell[row / 4], row % 4, slots[slots_avx512 - 1]);
  if (row >= 1 && row < n) {
    const std::int32_t g = (row - 1) / 4;
    column.south[g] = place_cell_avx512<3>(column.south[g], (row - 1) % 4, slots[slots_avx512 - 2]);
    column.north[g] = place_cell_avx512<1>(column.north[g], (row - 1) % 4, slots[slots_avx512 - 1]);
  }
}

// Cell n - 1 of rows 4g + 1 .. 4g + 4 (those below n), once row 4g + 5 (or
// n) is in the column. Each row's cell is stored alone, as the copy moves it.
template <Form form>
inline void update_column_avx512(const ColumnAvx512& column, std::int32_t g, ComplexGrid& psi_next,
                                 const StepFactors& f, const DivisionPlan& d,
                                 BandCheckAvx512& band) {
  const __m512d centre = shift_lanes_avx512<2>(column.cell[g + 1], column.cell[g]);
  const __m512d east = shift_lanes_avx512<4>(column.cell[g + 1], column.cell[g]);
  const std::int32_t count = n - 1 - 4 * g < 4 ? n - 1 - 4 * g : 4;
  const auto stored = static_cast<__mmask8>((1u << (2 * count)) - 1);
  const __m256 next = _mm512_maskz_cvtpd_ps(
      all_lanes, update_slot_avx512<form>(centre, column.north[g], column.south[g], east,
                                          column.cell[g], f, d, stored, band));
  const __m128 first_two = _mm256_castps256_ps128(next);
  const __m128 last_two = _mm256_extractf128_ps(next, 1);
  const auto out = [&psi_next, g](std::int32_t k) {
    return reinterpret_cast<__m64*>(&psi_next.cell[4 * g + 1 + k][n - 1]);
  };
  _mm_storel_pi(out(0), first_two);
  if (count > 1) _mm_storeh_pi(out(1), first_two);
  if (count > 2) _mm_storel_pi(out(2), last_two);
  if (count > 3) _mm_storeh_pi(out(3), last_two);
}

template <Form form>
inline bool sweep_avx512_with(const ComplexGrid& psi, ComplexGrid& psi_next, const StepFactors& f,
                              const DivisionPlan& d) {
  // Copies the stores to psi_next cannot alias: the compiler may keep the
  // factors in registers instead of loading them again after every store.
  const StepFactors factors = f;
  const DivisionPlan division = d;
  BandCheckAvx512 band;
  __m512d rows[3][slots_avx512];
  ColumnAvx512 column;
  clear_column_avx512(column);
  widen_row_and_column_avx512(psi, 0, rows[0], column);
  widen_row_and_column_avx512(psi, 1, rows[1], column);
#pragma GCC unroll 16
  for (std::int32_t ix = 1; ix < n; ++ix) {
    widen_row_and_column_avx512(psi, ix + 1, rows[(ix + 1) % 3], column);
    const __m512d* west = rows[(ix - 1) % 3];
    const __m512d* centre = rows[ix % 3];
    const __m512d* east = rows[(ix + 1) % 3];
    ComplexSingle* out = psi_next.cell[ix];
    // The full slots; cell n - 1 goes with its column.
#pragma GCC unroll 16
    for (std::int32_t s = 1; s < slots_avx512 - 1; ++s) {
      const __m512d north = shift_lanes_avx512<2>(centre[s + 1], centre[s]);
      const __m512d south = shift_lanes_avx512<6>(centre[s], centre[s - 1]);
      const __m256 next = _mm512_maskz_cvtpd_ps(
          all_lanes, update_slot_avx512<form>(centre[s], north, south, east[s], west[s], factors,
                                              division, all_lanes, band));
      _mm256_storeu_ps(&out[4 * s - 3].re, next);
    }
#pragma GCC unroll 16
    for (std::int32_t g = 0; g < column_groups; ++g) {
      const std::int32_t last_row_needed = 4 * g + 5 < n ? 4 * g + 5 : n;
      if (ix + 1 == last_row_needed) {
        update_column_avx512<form>(column, g, psi_next, factors, division, band);
      }
    }
  }
  return band.all_inside();
}

// Eight or sixteen dividends at a time, in two registers, as a sweep takes
// them: the reciprocal form with its check of both registers first, and lane
// by lane again where a dividend lay outside the band.
void divide_all_avx512(const double* x, double* quotient, std::size_t count,
                       const DivisionPlan& d) {
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m512d first = _mm512_loadu_pd(x + i);
    const __m512d second = _mm512_loadu_pd(x + i + 8);
    BandCheckAvx512 band;
    __m512d q1;
    __m512d q2;
    if (d.by_reciprocal) {
      q1 = quotient_avx512<Form::reciprocal>(first, d, all_lanes, band);
      q2 = quotient_avx512<Form::reciprocal>(second, d, all_lanes, band);
      if (!band.all_inside()) {
        q1 = quotient_avx512<Form::lane_by_lane>(first, d, all_lanes, band);
        q2 = quotient_avx512<Form::lane_by_lane>(second, d, all_lanes, band);
      }
    } else {
      q1 = quotient_avx512<Form::divide>(first, d, all_lanes, band);
      q2 = quotient_avx512<Form::divide>(second, d, all_lanes, band);
    }
    _mm512_storeu_pd(quotient + i, q1);
    _mm512_storeu_pd(quotient + i + 8, q2);
  }
  for (; i < count; ++i) quotient[i] = x[i] / d.s;
}

}  // namespace

void sweep_avx512(const ComplexGrid& psi, ComplexGrid& psi_next, const StepFactors& f,
                  const DivisionPlan& d, FormMemory& memory) {
  sweep_choosing_form<sweep_avx512_with<Form::reciprocal>, sweep_avx512_with<Form::lane_by_lane>,
                      sweep_avx512_with<Form::divide>>(psi, psi_next, f, d, memory);
}

void copy_rows_avx512(const ComplexGrid& from, ComplexGrid& to) {
  copy_rows<4>(from, to);
}

void divide_avx512(const double* x, double* quotient, std::size_t count, const DivisionPlan& d) {
  divide_all_avx512(x, quotient, count, d);
}

}  // namespace wavebox::sim::step

#endif  // x86
