// The AVX2 form of the time step, two cells per register, compiled for AVX2
// with fused multiply-adds; chosen only where the processor has both. The
// sweep is the one of time_step_wide.h; here are AVX2's instructions for it.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "sim/numerics/simulation_state.h"
#include "sim/numerics/step_plan.h"
#include "sim/numerics/time_step_paths.h"
#include "sim/numerics/time_step_wide.h"
#include "sim/numerics/time_step_x86.h"

namespace wavebox::sim::step {
namespace {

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

// AVX2's instructions for the sweep of time_step_wide.h.
struct Avx2 {
  using Reg = __m256d;
  using Narrow = __m128;
  using Stored = int;
  using BandCheck = BandCheckAvx2;
  static constexpr std::int32_t cells = 2;
  static constexpr Stored all_stored = 0xF;

  static Reg set1(double v) { return _mm256_set1_pd(v); }
  static Reg zero() { return _mm256_setzero_pd(); }
  static Reg load(const double* from) { return _mm256_loadu_pd(from); }
  static void store(double* to, Reg v) { _mm256_storeu_pd(to, v); }
  static Reg mul(Reg a, Reg b) { return _mm256_mul_pd(a, b); }
  static Reg sub(Reg a, Reg b) { return _mm256_sub_pd(a, b); }

  // 2.0 held in a register the compiler cannot see into, so that 2 c stays a
  // multiplication.
  static Reg two() {
    __m256d two = _mm256_set1_pd(2.0);
    asm("" : "+x"(two));
    return two;
  }

  static Reg divide(Reg x, Reg s) { return _mm256_div_pd(x, s); }

  static Reg reciprocal_quotient(Reg x, Reg s, double reciprocal) {
    const __m256d r = _mm256_set1_pd(reciprocal);
    const __m256d y = _mm256_mul_pd(x, r);
    const __m256d remainder = _mm256_fnmadd_pd(s, y, x);  // x - s y, exact
    return _mm256_fmadd_pd(remainder, r, y);
  }

  // Lane by lane, on the whole 64 bits. AVX2 compares signed integers only:
  // adding 2^63 to both sides turns the unsigned comparison into a signed
  // one.
  static Reg divide_outside(Reg q, Reg x, Reg s, Stored stored, BandCheck& band) {
    constexpr std::uint64_t top_bit = 0x8000000000000000ull;
    const __m256i offset =
        _mm256_add_epi64(_mm256_slli_epi64(_mm256_castpd_si256(x), 1),
                         _mm256_set1_epi64x(static_cast<long long>(top_bit - band_low)));
    __m256i outside = _mm256_cmpgt_epi64(
        offset, _mm256_set1_epi64x(static_cast<long long>((band_width - 1) ^ top_bit)));
    if (stored != all_stored) {
      const long long all = -1;
      outside = _mm256_and_si256(
          outside, _mm256_set_epi64x((stored & 8) != 0 ? all : 0, (stored & 4) != 0 ? all : 0,
                                     (stored & 2) != 0 ? all : 0, (stored & 1) != 0 ? all : 0));
    }
    band.note_outside(outside);
    if (_mm256_testz_si256(outside, outside) != 0) return q;
    return _mm256_blendv_pd(q, _mm256_div_pd(x, s), _mm256_castsi256_pd(outside));
  }

  static Reg swap_parts(Reg v) { return _mm256_permute_pd(v, 0x5); }
  // addsub: an exact a - b in the real lanes, an exact a + b in the others.
  static Reg numerator(Reg a, Reg b) { return _mm256_addsub_pd(a, b); }
  // One instruction already: the steady sweep's numerator is numerator's.
  static Reg steady_factor(double h_im) { return set1(h_im); }
  static Reg steady_numerator(Reg a, Reg b) { return numerator(a, b); }

  // The register of cells one on from `low` (north) or one back from `high`
  // (south), `low` the slot before `high`: either way the high cell of `low`
  // and the low one of `high`.
  static Reg north(Reg low, Reg high) { return _mm256_permute2f128_pd(low, high, 0x21); }
  static Reg south(Reg low, Reg high) { return _mm256_permute2f128_pd(low, high, 0x21); }
  static Reg column_east(Reg /*low*/, Reg high) { return high; }

  // Puts half `cell` of `from` at cell `position` (0 or 1) of `to`.
  template <int cell>
  static Reg place_cell(Reg to, std::int32_t position, Reg from) {
    // Each half of the result comes from from's halves (0, 1) or to's (2, 3).
    if (position == 0) return _mm256_permute2f128_pd(from, to, cell | 3 << 4);
    return _mm256_permute2f128_pd(from, to, 2 | cell << 4);
  }

  // Slots 0 .. n / 2 of a row: cell 0 twice (the high one is read), then
  // cells (1, 2), (3, 4) and so on up to (n - 1, n).
  static void widen_row(const ComplexSingle* row, Reg* slot) {
    // Cell 0 in both halves: a broadcast from memory is a load alone, with
    // no shuffle.
    long long cell0 = 0;
    __builtin_memcpy(&cell0, row, sizeof cell0);
    slot[0] = _mm256_cvtps_pd(_mm_castsi128_ps(_mm_set1_epi64x(cell0)));
#pragma GCC unroll 16
    for (std::int32_t s = 1; s < slots<Avx2> - 1; ++s) {
      slot[s] = _mm256_cvtps_pd(_mm_loadu_ps(&row[2 * s - 1].re));
    }
    const __m128 pair = _mm_loadh_pi(
        _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + n - 1))),
        reinterpret_cast<const __m64*>(row + n));
    slot[slots<Avx2> - 1] = _mm256_cvtps_pd(pair);
  }

  static Reg widen_cells(const ComplexSingle* from) {
    return _mm256_cvtps_pd(_mm_loadu_ps(&from->re));
  }
  static Reg widen_cell(const ComplexSingle* from) {
    return _mm256_cvtps_pd(
        _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(from))));
  }
  static constexpr std::int32_t steady_batch_rows = 1;

  static Narrow narrow(Reg v) {
    return _mm256_cvtpd_ps(v);
  }
  static void store_cells(ComplexSingle* out, Narrow v) {
    _mm_storeu_ps(&out->re, v);
  }

  static void store_column(Narrow v, ComplexGrid& psi_next, std::int32_t first_row,
                           std::int32_t count) {
    _mm_storel_pi(reinterpret_cast<__m64*>(&psi_next.cell[first_row][n - 1]), v);
    if (count > 1) _mm_storeh_pi(reinterpret_cast<__m64*>(&psi_next.cell[first_row + 1][n - 1]), v);
  }
};

}  // namespace

void sweep_avx2(const ComplexGrid& psi, ComplexGrid& psi_next, const StepFactors& f,
                const DivisionPlan& d, FormMemory& memory) {
  sweep<Avx2>(psi, psi_next, f, d, memory);
}

void steady_sweep_avx2(const ComplexGrid& from, ComplexGrid& psi, ComplexGrid& psi_next,
                       const StepFactors& f, const DivisionPlan& d) {
  steady_sweep<Avx2>(from, psi, psi_next, f, d);
}

void copy_rows_avx2(const ComplexGrid& from, ComplexGrid& to) {
  copy_rows<2>(from, to);
}

void divide_avx2(const double* x, double* quotient, std::size_t count, const DivisionPlan& d) {
  divide_all<Avx2>(x, quotient, count, d);
}

}  // namespace wavebox::sim::step

#endif  // x86
