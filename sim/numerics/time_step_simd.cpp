// The vector sweeps of the time step (SSE2, AVX2, AVX-512) and the copy
// of the vector paths, for the run's grid of ten intervals.
//
// Bits: every lane does what the plain sweep does for one real or imaginary
// part, with the same IEEE double operations in the same order, the same
// operand first (x86 hands on the first operand's NaN) and one rounding to
// single at the store. Lanes are moved between registers, never negated or
// combined in any other way. The one exception is the quotient by s in the
// AVX2 and AVX-512 sweeps: where the divisor allows it, it is formed from the
// reciprocal with fused multiply-adds written out as intrinsics, and is then
// the correctly rounded quotient itself (see Divisor in time_step_paths.h).
// The compiler never fuses anything on its own (-ffp-contract=off).
//
// Speed: the sweep is bound by the floating-point pipes (additions,
// subtractions, multiplications, the fused steps of the quotient and the
// conversions between single and double), by the divider where it is still
// used, by the latency of each cell's chain of operations and by
// store-to-load forwarding. So the loops have fixed bounds and unroll into
// straight code; every cell is widened to double once per step and kept in
// registers for the three rows that read it; neighbours along a row are made
// by shuffles, never by loads shifted by one cell; and every load of psi or
// psi_next lies inside one earlier store (the previous step's copy, or this
// step's sweep), which the processor forwards instead of waiting for the
// store to reach the cache.
//
// Registers: a row is held in slots of W cells (one, two or four). For W > 1
// slot 0 holds cell 0 in its last cell lane (and copies of it in the others),
// slot s >= 1 holds cells (s - 1) W + 1 .. s W, and the last slot holds cells
// n - 1 and n.
// AVX2 and AVX-512 update cell n - 1 of two or four rows at a time, in a
// column of its own gathered from the rows' slots, so that every register
// they update is full but the last: 41 registers a step for 81 cells (not
// 45) with AVX2, 21 (not 27) with AVX-512.
//
// Memory: the sweep stores cells 1..n - 2 in pieces of two (SSE2, AVX2) or
// four (AVX-512) cells and cell n - 1 alone; the copy moves the same pieces,
// and cells 0 and n alone. Every load of the copy and of the next step's
// widening then lies inside one such store.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "sim/numerics/ordered_arithmetic.h"
#include "sim/numerics/simulation_state.h"
#include "sim/numerics/time_step_paths.h"

namespace wavebox::sim::step {
namespace {

// Every + and * whose operands can both be NaNs goes through the ordered
// helpers; 2 c has one such operand and stays an intrinsic.
using ordered::add;
using ordered::mul;

constexpr std::int32_t n = usual_grid_intervals;

// Cells n - 1 and n share the last slot of two or of four cells; all slots
// before it are interior.
static_assert(n >= 2 && n % 4 == 2, "the slot layout below is for n = 4 k + 2");

// 2.0 held in a register the compiler cannot see into, so that 2 c stays a
// multiplication: the compiler would make it c + c, the same bits on an add
// pipe, which is the busiest.
inline __m128d two_sse2() {
  __m128d two = _mm_set1_pd(2.0);
  asm("" : "+x"(two));
  return two;
}

// ---- The copy ----

// Copies rows 0..n: cell 0 alone, the interior in pieces of `width` cells
// (the pieces the sweep stores), cells n - 1 and n alone.
template <std::int32_t width>
[[gnu::always_inline]] inline void copy_rows(const ComplexGrid& from, ComplexGrid& to) {
#pragma GCC unroll 16
  for (std::int32_t row = 0; row <= n; ++row) {
    const ComplexSingle* source = from.cell[row];
    ComplexSingle* target = to.cell[row];
    __builtin_memcpy(target, source, sizeof(ComplexSingle));
#pragma GCC unroll 16
    for (std::int32_t iy = 1; iy < n - 1; iy += width) {
      __builtin_memcpy(target + iy, source + iy, width * sizeof(ComplexSingle));
    }
    __builtin_memcpy(target + n - 1, source + n - 1, sizeof(ComplexSingle));
    __builtin_memcpy(target + n, source + n, sizeof(ComplexSingle));
  }
}

// ---- The quotient by s ----

// The band check of the reciprocal form, eight dividends at a time: the
// high 32 bits of a double (sign, exponent, top of the mantissa) shifted left
// by one drop the sign; less those of 2^-800 and taken as unsigned, they lie
// below those of 2^800 less 2^-800 exactly when the dividend lies in
// [2^-800, 2^800) (both ends have zero low halves), and infinities and NaNs
// lie above. The high halves of two registers are packed into one, so a pair
// of registers costs four operations; the sweep keeps the largest difference
// and compares it once, at its end.
constexpr std::uint32_t band_low_high_half = static_cast<std::uint32_t>(band_low >> 32);
constexpr std::uint32_t band_width_high_half = static_cast<std::uint32_t>(band_width >> 32);
static_assert((band_low & 0xFFFFFFFFu) == 0 && (band_width & 0xFFFFFFFFu) == 0,
              "the ends of the band must be exact in the high halves");
static_assert(std::uint64_t{band_low_high_half} + band_width_high_half <= 0xFFFFFFFFu,
              "a dividend below the band must wrap to above its width");

// What a sweep has seen of its dividends: for the reciprocal form the
// largest difference of the packed high halves (with a register waiting for
// its pair), for the lane-by-lane form the lanes found outside. `stored` has
// one bit per lane: a register's lanes that are not stored (the column's
// last group holds one row) hold cells outside the interior, which must not
// count.
class BandCheckAvx2 {
 public:
  [[gnu::target("avx2")]] BandCheckAvx2()
      : worst_(_mm256_setzero_si256()),
        outside_(_mm256_setzero_si256()),
        pending_(_mm256_setzero_pd()) {}

  [[gnu::target("avx2")]] void add(__m256d x, int stored) {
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

  [[gnu::target("avx2")]] void note_outside(__m256i lanes) {
    outside_ = _mm256_or_si256(outside_, lanes);
  }

  [[gnu::target("avx2")]] bool all_inside() {
    if (has_pending_) pack(pending_, pending_);
    has_pending_ = false;
    const __m256i last_inside = _mm256_set1_epi32(static_cast<int>(band_width_high_half - 1));
    const __m256i above = _mm256_xor_si256(_mm256_max_epu32(worst_, last_inside), last_inside);
    const __m256i any = _mm256_or_si256(above, outside_);
    return _mm256_testz_si256(any, any) != 0;
  }

 private:
  [[gnu::target("avx2")]] void pack(__m256d a, __m256d b) {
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
[[gnu::target("avx2,fma")]] inline __m256d quotient_avx2(__m256d x, const Divisor& d, int stored,
                                                         BandCheckAvx2& band) {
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

// The zero-masking forms with every lane selected: the unmasked intrinsics of
// this compiler trip its own uninitialised-value warning.
constexpr __mmask8 all_lanes = 0xFF;
constexpr __mmask16 all_lanes16 = 0xFFFF;

// The band check of the AVX-512 sweeps, as BandCheckAvx2 with sixteen high
// halves at a time.
class BandCheckAvx512 {
 public:
  [[gnu::target("avx512f")]] BandCheckAvx512()
      : worst_(_mm512_setzero_si512()), pending_(_mm512_setzero_pd()) {}

  [[gnu::target("avx512f")]] void add(__m512d x, __mmask8 stored) {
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

  [[gnu::target("avx512f")]] bool all_inside() {
    if (has_pending_) pack(pending_, pending_);
    has_pending_ = false;
    const __mmask16 above = _mm512_cmpgt_epu32_mask(
        worst_, _mm512_set1_epi32(static_cast<int>(band_width_high_half - 1)));
    return above == 0 && outside_ == 0;
  }

 private:
  [[gnu::target("avx512f")]] void pack(__m512d a, __m512d b) {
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
[[gnu::target("avx512f")]] inline __m512d quotient_avx512(__m512d x, const Divisor& d,
                                                          __mmask8 stored, BandCheckAvx512& band) {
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

// ---- AVX2: two cells per register ----

[[gnu::target("avx2")]] inline __m256d two_avx2() {
  __m256d two = _mm256_set1_pd(2.0);
  asm("" : "+x"(two));
  return two;
}

// Slots 0 .. n / 2 of a row: cell 0 twice (the high one is read), then cells
// (1, 2), (3, 4) and so on up to (n - 1, n), whose two cells are read one by
// one.
constexpr std::int32_t slots_avx2 = n / 2 + 1;

[[gnu::target("avx2")]] inline void widen_row_avx2(const ComplexSingle* row, __m256d* slots) {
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
[[gnu::target("avx2,fma")]] inline __m256d update_slot_avx2(__m256d c, __m256d north, __m256d south,
                                                            __m256d east, __m256d west,
                                                            const StepFactors& f, const Divisor& d,
                                                            int stored, BandCheckAvx2& band) {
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

// ---- AVX-512: four cells per register ----

[[gnu::target("avx512f")]] inline __m512d two_avx512() {
  __m512d two = _mm512_set1_pd(2.0);
  asm("" : "+v"(two));
  return two;
}

[[gnu::target("avx512f")]] inline __m512d widen_avx512(__m256 floats) {
  return _mm512_maskz_cvtps_pd(all_lanes, floats);
}

// Slots 0 .. (n + 2) / 4 of a row: cell 0 four times (the last one is read),
// then cells 1..4, 5..8 and so on, and last (n - 1, n), read one by one, in
// its first half.
constexpr std::int32_t slots_avx512 = (n + 2) / 4 + 1;

[[gnu::target("avx512f")]] inline void widen_row_avx512(const ComplexSingle* row, __m512d* slots) {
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
[[gnu::target("avx512f")]] inline __m512d shift_lanes_avx512(__m512d high, __m512d low) {
  return _mm512_castsi512_pd(_mm512_maskz_alignr_epi64(all_lanes, _mm512_castpd_si512(high),
                                                       _mm512_castpd_si512(low), qwords));
}

template <Form form>
[[gnu::target("avx512f")]] inline __m512d update_slot_avx512(__m512d c, __m512d north,
                                                             __m512d south, __m512d east,
                                                             __m512d west, const StepFactors& f,
                                                             const Divisor& d, __mmask8 stored,
                                                             BandCheckAvx512& band) {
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

}  // namespace

void sweep_sse2(const ComplexGrid& psi, ComplexGrid& psi_next, const StepFactors& f,
                const Divisor& /*d: SSE2 divides*/) {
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

namespace {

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
[[gnu::target("avx2")]] inline __m256d place_cell_avx2(__m256d to, std::int32_t position,
                                                       __m256d from) {
  // Each half of the result comes from from's halves (0, 1) or to's (2, 3).
  if (position == 0) return _mm256_permute2f128_pd(from, to, half | 3 << 4);
  return _mm256_permute2f128_pd(from, to, 2 | half << 4);
}

// Widens a row into its slots and takes its cells n - 2, n - 1 and n into
// the column: cells n - 1 and n make the last slot, n - 2 is the high half of
// the slot before.
[[gnu::target("avx2")]] inline void widen_row_and_column_avx2(const ComplexGrid& psi,
                                                              std::int32_t row, __m256d* slots,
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
[[gnu::target("avx2,fma")]] inline void update_column_avx2(const ColumnAvx2& column, std::int32_t g,
                                                           ComplexGrid& psi_next,
                                                           const StepFactors& f, const Divisor& d,
                                                           BandCheckAvx2& band) {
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
[[gnu::target("avx2,fma")]] inline bool sweep_avx2_with(const ComplexGrid& psi,
                                                        ComplexGrid& psi_next, const StepFactors& f,
                                                        const Divisor& d) {
  // Copies the stores to psi_next cannot alias: the compiler may keep the
  // factors in registers instead of loading them again after every store.
  const StepFactors factors = f;
  const Divisor divisor = d;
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
          centre[s], north, south, east[s], west[s], factors, divisor, 0xF, band));
      _mm_storeu_ps(&out[2 * s - 1].re, next);
    }
#pragma GCC unroll 16
    for (std::int32_t g = 0; g < column_pairs; ++g) {
      const std::int32_t last_row_needed = 2 * g + 3 < n ? 2 * g + 3 : n;
      if (ix + 1 == last_row_needed) {
        update_column_avx2<form>(column, g, psi_next, factors, divisor, band);
      }
    }
  }
  return band.all_inside();
}

// Cell n - 1 of the rows, four rows to a register, so that the column
// next to the boundary fills whole registers too: as a row's last slot it
// would leave three of four cells idle. The interior rows 1..n - 1 make
// n - 1 = 4k + 1 of them: k groups of four and one of a single row.
constexpr std::int32_t column_groups = (n - 1 + 3) / 4;

// Puts 128-bit lane `lane` of `from` (one cell) at cell `position` of `to`.
template <int lane>
[[gnu::target("avx512f")]] inline __m512d place_cell_avx512(__m512d to, std::int32_t position,
                                                            __m512d from) {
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

[[gnu::target("avx512f")]] inline void clear_column_avx512(ColumnAvx512& column) {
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
[[gnu::target("avx512f")]] inline void widen_row_and_column_avx512(const ComplexGrid& psi,
                                                                   std::int32_t row, __m512d* slots,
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
[[gnu::target("avx512f")]] inline void update_column_avx512(const ColumnAvx512& column,
                                                            std::int32_t g, ComplexGrid& psi_next,
                                                            const StepFactors& f, const Divisor& d,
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
[[gnu::target("avx512f")]] inline bool sweep_avx512_with(const ComplexGrid& psi,
                                                         ComplexGrid& psi_next,
                                                         const StepFactors& f, const Divisor& d) {
  // Copies the stores to psi_next cannot alias: the compiler may keep the
  // factors in registers instead of loading them again after every store.
  const StepFactors factors = f;
  const Divisor divisor = d;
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
                                              divisor, all_lanes, band));
      _mm256_storeu_ps(&out[4 * s - 3].re, next);
    }
#pragma GCC unroll 16
    for (std::int32_t g = 0; g < column_groups; ++g) {
      const std::int32_t last_row_needed = 4 * g + 5 < n ? 4 * g + 5 : n;
      if (ix + 1 == last_row_needed) {
        update_column_avx512<form>(column, g, psi_next, factors, divisor, band);
      }
    }
  }
  return band.all_inside();
}

}  // namespace

[[gnu::target("avx2,fma")]] void sweep_avx2(const ComplexGrid& psi, ComplexGrid& psi_next,
                                            const StepFactors& f, const Divisor& d) {
  sweep_choosing_form<sweep_avx2_with<Form::reciprocal>, sweep_avx2_with<Form::lane_by_lane>,
                      sweep_avx2_with<Form::divide>>(psi, psi_next, f, d);
}

[[gnu::target("avx512f")]] void sweep_avx512(const ComplexGrid& psi, ComplexGrid& psi_next,
                                             const StepFactors& f, const Divisor& d) {
  sweep_choosing_form<sweep_avx512_with<Form::reciprocal>, sweep_avx512_with<Form::lane_by_lane>,
                      sweep_avx512_with<Form::divide>>(psi, psi_next, f, d);
}

void copy_rows_sse2(const ComplexGrid& from, ComplexGrid& to) {
  copy_rows<2>(from, to);
}

[[gnu::target("avx2")]] void copy_rows_avx2(const ComplexGrid& from, ComplexGrid& to) {
  copy_rows<2>(from, to);
}

[[gnu::target("avx512f")]] void copy_rows_avx512(const ComplexGrid& from, ComplexGrid& to) {
  copy_rows<4>(from, to);
}

// The check of the divisor, with the FMA written out (see Divisor).
[[gnu::target("fma")]] Divisor plan_division(double s) {
  Divisor d{s, 1.0 / s, false};
  const double magnitude = std::fabs(s);
  if (!fma_supported() || !(magnitude >= reciprocal_divisor_low) ||
      !(magnitude <= reciprocal_divisor_high)) {
    return d;
  }
  const double residual = _mm_cvtsd_f64(
      _mm_fnmadd_sd(_mm_set_sd(s), _mm_set_sd(d.reciprocal), _mm_set_sd(1.0)));  // 1 - s r
  d.by_reciprocal = std::fabs(residual) < 0x1p-54;
  return d;
}

namespace {

// Eight or sixteen dividends at a time, in two registers, as a sweep takes
// them: the reciprocal form with its check of both registers first, and lane
// by lane again where a dividend lay outside the band.
[[gnu::target("avx2,fma")]] void divide_all_avx2(const double* x, double* quotient,
                                                 std::size_t count, const Divisor& d) {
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

[[gnu::target("avx512f")]] void divide_all_avx512(const double* x, double* quotient,
                                                  std::size_t count, const Divisor& d) {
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

void divide_avx2(const double* x, double* quotient, std::size_t count, const Divisor& d) {
  divide_all_avx2(x, quotient, count, d);
}

void divide_avx512(const double* x, double* quotient, std::size_t count, const Divisor& d) {
  divide_all_avx512(x, quotient, count, d);
}

bool fma_supported() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("fma") != 0;
}

bool avx2_supported() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}

bool avx512_supported() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") != 0;
}

}  // namespace wavebox::sim::step

#endif  // x86
