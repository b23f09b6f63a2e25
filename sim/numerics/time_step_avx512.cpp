// The AVX-512 form of the time step, four cells per register, compiled for
// AVX-512F; chosen only where the processor has it. The sweep is the one of
// time_step_wide.h; here are AVX-512's instructions for it.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "sim/numerics/ordered_arithmetic.h"
#include "sim/numerics/simulation_state.h"
#include "sim/numerics/step_plan.h"
#include "sim/numerics/time_step_paths.h"
#include "sim/numerics/time_step_wide.h"
#include "sim/numerics/time_step_x86.h"

namespace wavebox::sim::step {
namespace {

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

// AVX-512's instructions for the sweep of time_step_wide.h.
struct Avx512 {
  using Reg = __m512d;
  using Narrow = __m256;
  using Stored = __mmask8;
  using BandCheck = BandCheckAvx512;
  static constexpr std::int32_t cells = 4;
  static constexpr Stored all_stored = all_lanes;

  static Reg set1(double v) { return _mm512_set1_pd(v); }
  static Reg zero() { return _mm512_setzero_pd(); }
  static Reg load(const double* from) { return _mm512_loadu_pd(from); }
  static void store(double* to, Reg v) { _mm512_storeu_pd(to, v); }
  static Reg mul(Reg a, Reg b) { return _mm512_mul_pd(a, b); }
  static Reg sub(Reg a, Reg b) { return _mm512_sub_pd(a, b); }

  // 2.0 held in a register the compiler cannot see into, so that 2 c stays a
  // multiplication.
  static Reg two() {
    __m512d two = _mm512_set1_pd(2.0);
    asm("" : "+v"(two));
    return two;
  }

  static Reg divide(Reg x, Reg s) { return _mm512_maskz_div_pd(all_lanes, x, s); }

  static Reg reciprocal_quotient(Reg x, Reg s, double reciprocal) {
    const __m512d r = _mm512_set1_pd(reciprocal);
    const __m512d y = _mm512_maskz_mul_pd(all_lanes, x, r);
    const __m512d remainder = _mm512_maskz_fnmadd_pd(all_lanes, s, y, x);  // x - s y, exact
    return _mm512_maskz_fmadd_pd(all_lanes, remainder, r, y);
  }

  // Lane by lane, on the whole 64 bits.
  static Reg divide_outside(Reg q, Reg x, Reg s, Stored stored, BandCheck& band) {
    const __m512i offset = _mm512_maskz_sub_epi64(
        all_lanes, _mm512_maskz_slli_epi64(all_lanes, _mm512_castpd_si512(x), 1),
        _mm512_set1_epi64(static_cast<long long>(band_low)));
    const __mmask8 outside = _mm512_mask_cmp_epu64_mask(
        stored, offset, _mm512_set1_epi64(static_cast<long long>(band_width)), _MM_CMPINT_NLT);
    band.note_outside(outside);
    if (outside == 0) return q;
    return _mm512_mask_div_pd(q, outside, x, s);
  }

  static Reg swap_parts(Reg v) { return _mm512_maskz_permute_pd(all_lanes, v, 0x55); }
  // The sum in every lane, then the difference written over the real lanes.
  static Reg numerator(Reg a, Reg b) { return _mm512_mask_sub_pd(ordered::add(a, b), 0x55, a, b); }
  // The steady sweep's numerator in one addition: b is the product by
  // (-h_im, h_im) in each cell, and a + (-b) is a - b bit for bit. The
  // product by -h_im is the product by h_im negated, zeros and infinities
  // included, and a NaN of lap's comes out of both unchanged; only a NaN
  // h_im would come out with its sign turned, and the steady step is not
  // taken for one.
  static Reg steady_factor(double h_im) {
    return _mm512_setr_pd(-h_im, h_im, -h_im, h_im, -h_im, h_im, -h_im, h_im);
  }
  static Reg steady_numerator(Reg a, Reg b) { return ordered::add(a, b); }

  // Shifts by whole cells across two slots: the result starts `qwords` lanes
  // into `low` and goes on into `high`.
  template <int qwords>
  static Reg shift_lanes(Reg high, Reg low) {
    return _mm512_castsi512_pd(_mm512_maskz_alignr_epi64(all_lanes, _mm512_castpd_si512(high),
                                                         _mm512_castpd_si512(low), qwords));
  }

  // The register of cells one on from `low` (north) or one back from `high`
  // (south), `low` the slot before `high`; the column register one group on.
  static Reg north(Reg low, Reg high) { return shift_lanes<2>(high, low); }
  static Reg south(Reg low, Reg high) { return shift_lanes<6>(high, low); }
  static Reg column_east(Reg low, Reg high) { return shift_lanes<4>(high, low); }

  // Puts 128-bit lane `cell` of `from` (one cell) at cell `position` of `to`.
  template <int cell>
  static Reg place_cell(Reg to, std::int32_t position, Reg from) {
    constexpr int every = cell | cell << 2 | cell << 4 | cell << 6;
    return _mm512_mask_shuffle_f64x2(to, static_cast<__mmask8>(0x3u << (2 * position)), from, from,
                                     every);
  }

  static Reg widen(__m256 floats) { return _mm512_maskz_cvtps_pd(all_lanes, floats); }

  // Slots 0 .. (n + 2) / 4 of a row: cell 0 four times (the last one is
  // read), then cells 1..4, 5..8 and so on, and last (n - 1, n), read one by
  // one, in its first half.
  static void widen_row(const ComplexSingle* row, Reg* slot) {
    // Cell 0 in every cell lane: a broadcast from memory is a load alone,
    // with no shuffle.
    long long cell0 = 0;
    __builtin_memcpy(&cell0, row, sizeof cell0);
    slot[0] = widen(_mm256_castsi256_ps(_mm256_set1_epi64x(cell0)));
#pragma GCC unroll 16
    for (std::int32_t s = 1; s < slots<Avx512> - 1; ++s) {
      slot[s] = widen(_mm256_loadu_ps(&row[4 * s - 3].re));
    }
    const __m128 pair = _mm_loadh_pi(
        _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + n - 1))),
        reinterpret_cast<const __m64*>(row + n));
    // Lanes 4..7 are left undefined: nothing reads them (the row's last slot
    // is read for cell n - 1 as a neighbour and for the column only).
    slot[slots<Avx512> - 1] = _mm512_castpd256_pd512(_mm256_cvtps_pd(pair));
  }

  static Reg widen_cells(const ComplexSingle* from) {
    return widen(_mm256_loadu_ps(&from->re));
  }
  static Reg widen_cell(const ComplexSingle* from) {
    const __m128 cell = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(from)));
    return _mm512_zextpd128_pd512(_mm_cvtps_pd(cell));
  }
  static constexpr std::int32_t steady_batch_rows = 1;
  // A row's dividends two rows before its quotients: measured a step about
  // 1 per cent faster than one row before, three rows no faster than two.
  static constexpr std::int32_t steady_batches_ahead = 2;

  static Narrow narrow(Reg v) {
    return _mm512_maskz_cvtpd_ps(all_lanes, v);
  }
  static void store_cells(ComplexSingle* out, Narrow v) {
    _mm256_storeu_ps(&out->re, v);
  }

  static void store_column(Narrow v, ComplexGrid& psi_next, std::int32_t first_row,
                           std::int32_t count) {
    const __m128 first_two = _mm256_castps256_ps128(v);
    const __m128 last_two = _mm256_extractf128_ps(v, 1);
    const auto out = [&psi_next, first_row](std::int32_t k) {
      return reinterpret_cast<__m64*>(&psi_next.cell[first_row + k][n - 1]);
    };
    _mm_storel_pi(out(0), first_two);
    if (count > 1) _mm_storeh_pi(out(1), first_two);
    if (count > 2) _mm_storel_pi(out(2), last_two);
    if (count > 3) _mm_storeh_pi(out(3), last_two);
  }
};

}  // namespace

void sweep_avx512(const ComplexGrid& psi, ComplexGrid& psi_next, const StepFactors& f,
                  const DivisionPlan& d, FormMemory& memory) {
  sweep<Avx512>(psi, psi_next, f, d, memory);
}

void steady_sweep_avx512(const ComplexGrid& from, ComplexGrid& psi, ComplexGrid& psi_next,
                         const StepFactors& f, const DivisionPlan& d) {
  steady_sweep<Avx512>(from, psi, psi_next, f, d);
}

void copy_rows_avx512(const ComplexGrid& from, ComplexGrid& to) {
  copy_rows<4>(from, to);
}

void divide_avx512(const double* x, double* quotient, std::size_t count, const DivisionPlan& d) {
  divide_all<Avx512>(x, quotient, count, d);
}

}  // namespace wavebox::sim::step

#endif  // x86
