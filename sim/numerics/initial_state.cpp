// The coordinate axes and the initial eigenstate of the box.
#include <bit>
#include <cmath>
#include <cstdint>

#include "sim/numerics/correct_trig.h"
#include "sim/numerics/numerics.h"
#include "sim/numerics/simulation_state.h"

namespace wavebox::sim {
namespace {

// Sets to zero the cells of a grid that a run on `last` intervals reaches:
// rows and columns 0..last, every cell when `last` lies beyond the grid. No
// run writes a cell past them, and the run's state is zero from the start
// and used once, so those are zero already; clearing them too would touch
// every one of the grid's 20 pages, and the first touch of a page costs up
// to ten microseconds on some virtual machines (the forty touches of both
// grids cost a fifth of a run's time outside the integration there).
void zero_grid(ComplexGrid& grid, std::int32_t last) {
  const std::int32_t end = last < N_MAX ? last : N_MAX;
  for (std::int32_t ix = 0; ix <= end; ++ix) {
    for (std::int32_t iy = 0; iy <= end; ++iy) grid.cell[ix][iy] = ComplexSingle{};
  }
}

void zero_axis(CoordinateAxis& axis) {
  for (auto& entry : axis.entry) entry = ComplexSingle{};
}

// The argument n pi z / L of one axis entry, both parts, each operation
// rounded to double.
ComplexDouble sine_argument(double c, const ComplexSingle& coordinate, double box_length) {
  return {(c * static_cast<double>(coordinate.re)) / box_length,
          (c * static_cast<double>(coordinate.im)) / box_length};
}

// The complex sines already formed in one PSIZERO, by the bits of their
// argument. complex_sine is a function of its argument alone, so a repeated
// argument gets the very bits a fresh call would give; the 121 cells of the
// run have only 11 distinct arguments per axis, and each correctly rounded
// sine and cosine costs microseconds.
class SineMemo {
 public:
  ComplexDouble sine_of(ComplexDouble z) {
    const std::uint64_t re = std::bit_cast<std::uint64_t>(z.re);
    const std::uint64_t im = std::bit_cast<std::uint64_t>(z.im);
    for (int i = 0; i < count_; ++i) {
      if (entries_[i].re == re && entries_[i].im == im) return entries_[i].sine;
    }
    const ComplexDouble sine = complex_sine(z);
    if (count_ < capacity) entries_[count_++] = {re, im, sine};
    return sine;
  }

 private:
  struct Entry {
    std::uint64_t re;
    std::uint64_t im;
    ComplexDouble sine;
  };
  // Both axes of the largest grid; past that, sines are formed afresh.
  static constexpr int capacity = 2 * (N_MAX + 1);
  Entry entries_[capacity] = {};
  int count_ = 0;
};

}  // namespace

ComplexDouble complex_sine(ComplexDouble z) {
  const double sine = correctly_rounded_sin(z.re);
  const double cosine = correctly_rounded_cos(z.re);
  // The axes are real, so im is +0, or -0 for a negative level: there cosh
  // is exactly 1 and sinh(im) is im in every library, and these are the very
  // bits sin * cosh(im) and cos * sinh(im) give.
  if (z.im == 0.0) return {sine, cosine * z.im};
  return {sine * std::cosh(z.im), cosine * std::sinh(z.im)};
}

ComplexDouble complex_multiply(ComplexDouble a, ComplexDouble b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

void PSIZERO(const CoordinateAxis& x_axis, const CoordinateAxis& y_axis,
             const SimulationState& state, ComplexGrid& result) {
  zero_grid(result, state.grid_intervals);
  SineMemo memo;
  // The bounds are read once: the pass count is fixed when each loop starts.
  const std::int32_t last = state.grid_intervals;
  for (std::int32_t ix = 0; ix <= last; ++ix) {
    for (std::int32_t iy = 0; iy <= last; ++iy) {
      const double c = static_cast<double>(state.energy_level) * state.pi;
      // The y sine comes first; the order does not change a value, but it is
      // the order the formula is written in.
      const ComplexDouble s_y = memo.sine_of(sine_argument(c, y_axis(iy), state.box_length));
      const ComplexDouble s_x = memo.sine_of(sine_argument(c, x_axis(ix), state.box_length));
      const ComplexDouble product = complex_multiply(s_x, s_y);
      // The only rounding to single is here, at the store.
      result(ix, iy) = {static_cast<float>(product.re), static_cast<float>(product.im)};
    }
  }
}

void prepare_initial_state(SimulationState& state) {
  zero_grid(state.psi_next, state.grid_intervals);
  zero_axis(state.x_axis);
  zero_axis(state.y_axis);

  const std::int32_t last = state.grid_intervals;
  for (std::int32_t i = 0; i <= last; ++i) {
    // The index converts to double exactly; the product is rounded to double
    // and then once more to single.
    const double index = static_cast<double>(i);
    state.x_axis(i) = {static_cast<float>(index * state.spacing_x), 0.0f};
    state.y_axis(i) = {static_cast<float>(index * state.spacing_y), 0.0f};
  }

  PSIZERO(state.x_axis, state.y_axis, state, state.psi);
}

}  // namespace wavebox::sim
