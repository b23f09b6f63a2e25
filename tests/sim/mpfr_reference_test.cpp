// The stored singles of the initial grid against a correctly rounded sine:
// MPFR's sine and cosine, rounded once to double, then the same double
// products and the same rounding to single as PSIZERO.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

#include "sim/numerics/numerics.h"
#include "sim/numerics/simulation_state.h"
#include "tests/sim/sim_test_support.h"

namespace wavebox::sim {
namespace {

using testing::bits;
using testing::last_index;

// sin and cos of a double, each correctly rounded to double: MPFR rounds the
// exact value once, to the 53 bits of the target.
class CorrectlyRounded {
 public:
  CorrectlyRounded() {
    mpfr_init2(argument_, 53);
    mpfr_init2(result_, 53);
  }
  ~CorrectlyRounded() {
    mpfr_clear(argument_);
    mpfr_clear(result_);
  }
  CorrectlyRounded(const CorrectlyRounded&) = delete;
  CorrectlyRounded& operator=(const CorrectlyRounded&) = delete;

  double sin(double a) { return apply(mpfr_sin, a); }
  double cos(double a) { return apply(mpfr_cos, a); }

 private:
  double apply(int (*function)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t), double a) {
    mpfr_set_d(argument_, a, MPFR_RNDN);  // exact: both are 53 bits
    function(result_, argument_, MPFR_RNDN);
    return mpfr_get_d(result_, MPFR_RNDN);  // exact
  }
  mpfr_t argument_;
  mpfr_t result_;
};

// The complex sine of one axis entry with the correctly rounded sin and cos
// and the library's cosh and sinh.
ComplexDouble reference_sine(CorrectlyRounded& exact, double c, const ComplexSingle& coordinate,
                             double box_length) {
  const double a = (c * static_cast<double>(coordinate.re)) / box_length;
  const double b = (c * static_cast<double>(coordinate.im)) / box_length;
  return {exact.sin(a) * std::cosh(b), exact.cos(a) * std::sinh(b)};
}

// Cells of the level whose stored bits differ from the reference. Counts in
// `sine_differences` the sines of the level's axes where the library's value
// is not the correctly rounded one.
std::vector<std::string> disagreements(CorrectlyRounded& exact, std::int32_t level,
                                       SimulationState& state, std::size_t& sine_differences) {
  state = SimulationState{};
  state.energy_level = level;
  derive_parameters(state);
  prepare_initial_state(state);

  const double c = static_cast<double>(level) * state.pi;
  ComplexDouble x_sine[last_index + 1];
  ComplexDouble y_sine[last_index + 1];
  for (int i = 0; i <= last_index; ++i) {
    x_sine[i] = reference_sine(exact, c, state.x_axis(i), state.box_length);
    y_sine[i] = reference_sine(exact, c, state.y_axis(i), state.box_length);
    const double a = (c * static_cast<double>(state.x_axis(i).re)) / state.box_length;
    if (bits(std::sin(a)) != bits(exact.sin(a))) ++sine_differences;
  }
  std::vector<std::string> found;
  for (int ix = 0; ix <= last_index; ++ix) {
    for (int iy = 0; iy <= last_index; ++iy) {
      const ComplexDouble& sx = x_sine[ix];
      const ComplexDouble& sy = y_sine[iy];
      const float re = static_cast<float>(sx.re * sy.re - sx.im * sy.im);
      const float im = static_cast<float>(sx.re * sy.im + sx.im * sy.re);
      const ComplexSingle stored = state.psi(ix, iy);
      if (bits(stored.re) != bits(re) || bits(stored.im) != bits(im)) {
        std::ostringstream line;
        line.precision(9);
        line << "level " << level << " cell (" << ix << ", " << iy << "): stored " << stored.re
             << ", correctly rounded sine gives " << re;
        found.push_back(line.str());
      }
    }
  }
  return found;
}

// Levels 1..2000, a spread over the whole 32-bit range from a fixed seed,
// and the ends of the range.
std::vector<std::int32_t> sampled_levels() {
  std::vector<std::int32_t> levels;
  for (std::int32_t level = 1; level <= 2000; ++level) levels.push_back(level);
  std::mt19937 generator(20240611u);  // the raw 32-bit outputs are fixed by the standard
  for (int k = 0; k < 3000; ++k) levels.push_back(static_cast<std::int32_t>(generator()));
  levels.push_back(std::numeric_limits<std::int32_t>::max());
  levels.push_back(-std::numeric_limits<std::int32_t>::max());
  levels.push_back(std::numeric_limits<std::int32_t>::min());
  return levels;
}

TEST(CorrectlyRoundedSine, GivesTheStoredInitialGridForEverySampledLevel) {
  CorrectlyRounded exact;
  auto state = testing::zeroed_state();
  const std::vector<std::int32_t> levels = sampled_levels();
  std::size_t disagreeing_levels = 0;
  std::size_t sine_differences = 0;
  for (const std::int32_t level : levels) {
    const std::vector<std::string> found = disagreements(exact, level, *state, sine_differences);
    if (!found.empty()) ++disagreeing_levels;
    for (const std::string& line : found) ADD_FAILURE() << line;
  }
  EXPECT_EQ(disagreeing_levels, 0u) << "of " << levels.size() << " levels";
  // How often the library's sine missed the correct rounding in the last
  // place of a double, for the record: the stored singles absorb it.
  RecordProperty("levels", static_cast<int>(levels.size()));
  RecordProperty("sines_off_in_the_last_place", static_cast<int>(sine_differences));
  std::printf("%zu levels, %zu axis sines off in the last place of a double\n", levels.size(),
              sine_differences);
}

}  // namespace
}  // namespace wavebox::sim
