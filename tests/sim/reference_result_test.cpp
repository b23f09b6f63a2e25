// The recorded Result.txt digests, computed again without any of wavebox's
// own code: the parameters, the initial grid from MPFR's correctly rounded
// sine and cosine, a plain loop of every step written out as the general
// complex formula, and a renderer that takes its decimal digits from MPFR.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/support/result_digests.h"
#include "tests/support/sha256.h"

namespace wavebox::testing {
namespace {

constexpr int intervals = 10;
constexpr int steps = 90000;

struct Cell {
  float re = 0.0f;
  float im = 0.0f;
};
struct Grid {
  Cell cell[intervals + 1][intervals + 1] = {};
};

struct Complex {
  double re;
  double im;
};

// MPFR's value of `function` at a, rounded once to double.
double correctly_rounded(int (*function)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t), double a) {
  mpfr_t x;
  mpfr_t y;
  mpfr_init2(x, 53);
  mpfr_init2(y, 53);
  mpfr_set_d(x, a, MPFR_RNDN);
  function(y, x, MPFR_RNDN);
  const double value = mpfr_get_d(y, MPFR_RNDN);
  mpfr_clear(x);
  mpfr_clear(y);
  return value;
}

Complex complex_sine(Complex z) {
  return {correctly_rounded(mpfr_sin, z.re) * std::cosh(z.im),
          correctly_rounded(mpfr_cos, z.re) * std::sinh(z.im)};
}

// Level n: the single pi widened, k = n pi, T = 2 pi / k^2, dt = T / 90000,
// dx = 1 / 10; the coordinates i dx rounded to single; psi = sin(n pi x / L)
// sin(n pi y / L) in double, stored as singles.
struct Run {
  double pi = static_cast<double>(3.14159265358979f);
  double dt = 0.0;
  double dx = 0.0;
  Grid psi;
};

Run initial_run(std::int32_t level) {
  Run run;
  const double k = (static_cast<double>(level) * run.pi) / 1.0;
  const double period = (run.pi * 2.0) / (k * k);
  run.dt = (period * 1.0) / static_cast<double>(steps);
  run.dx = 1.0 / static_cast<double>(intervals);
  float axis[intervals + 1];
  for (int i = 0; i <= intervals; ++i) axis[i] = static_cast<float>(i * run.dx);
  const double c = static_cast<double>(level) * run.pi;
  for (int ix = 0; ix <= intervals; ++ix) {
    for (int iy = 0; iy <= intervals; ++iy) {
      const Complex sy = complex_sine({(c * axis[iy]) / 1.0, (c * 0.0f) / 1.0});
      const Complex sx = complex_sine({(c * axis[ix]) / 1.0, (c * 0.0f) / 1.0});
      run.psi.cell[ix][iy] = {static_cast<float>(sx.re * sy.re - sx.im * sy.im),
                              static_cast<float>(sx.re * sy.im + sx.im * sy.re)};
    }
  }
  return run;
}

// One forward Euler step of i dpsi/dt = -1/2 lap psi, every quantity formed
// anew for every cell, the Laplacian summed in its fixed order.
void step(Run& run) {
  const Cell unit{0.0f, 1.0f};
  Grid next;
  for (int ix = 1; ix < intervals; ++ix) {
    for (int iy = 1; iy < intervals; ++iy) {
      const double d = double{unit.im} * unit.im + double{unit.re} * unit.re;
      const double r = 1.0 / d;
      const Complex q{(0.0 * unit.im + run.dt * unit.re) * r,
                      (0.0 * unit.re - run.dt * unit.im) * r};
      const Complex h{q.re / 2.0, q.im / 2.0};
      const auto& p = run.psi.cell;
      const Cell c = p[ix][iy];
      const double lap_re =
          ((((double{p[ix][iy + 1].re} - 2.0 * c.re) + p[ix][iy - 1].re) + p[ix + 1][iy].re) -
           2.0 * c.re) +
          p[ix - 1][iy].re;
      const double lap_im =
          ((((double{p[ix][iy + 1].im} - 2.0 * c.im) + p[ix][iy - 1].im) + p[ix + 1][iy].im) -
           2.0 * c.im) +
          p[ix - 1][iy].im;
      const Complex num{lap_re * h.re - lap_im * h.im, lap_im * h.re + lap_re * h.im};
      const double s = run.dx * run.dx;
      next.cell[ix][iy] = {static_cast<float>(c.re - num.re / s),
                           static_cast<float>(c.im - num.im / s)};
    }
  }
  run.psi = next;  // boundary and corners zero, the whole grid copied
}

// The 15-character field of a single: fixed form for 0.1 <= r < 10^7 (r the
// value at 7 significant digits), 8 significant digits with an exponent
// otherwise; the digits are MPFR's, rounded to nearest, ties to even, from
// the exact binary value.
std::string real_field(float value) {
  if (std::isnan(value)) return " NaN           ";
  if (std::isinf(value)) return value > 0 ? " Infinity      " : " -Infinity     ";
  if (value == 0.0f) return "  0.0000000E+00";
  mpfr_t x;
  mpfr_init2(x, 24);
  mpfr_set_flt(x, std::fabs(value), MPFR_RNDN);  // exact
  char digits[16];
  mpfr_exp_t exponent = 0;
  mpfr_get_str(digits, &exponent, 10, 7, x, MPFR_RNDN);  // 0.d1..d7 x 10^exponent
  const std::string sign = value < 0 ? "-" : "";
  std::string text;
  std::string field;
  if (exponent >= 0 && exponent <= 7) {
    const std::string whole(digits, static_cast<std::size_t>(exponent));
    text = sign + (whole.empty() ? "0" : whole) + "." + std::string(digits + exponent);
    field = std::string(11 - text.size(), ' ') + text + "    ";
  } else {
    mpfr_get_str(digits, &exponent, 10, 8, x, MPFR_RNDN);
    char tail[24];
    const long power = static_cast<long>(exponent) - 1;
    std::snprintf(tail, sizeof tail, "E%c%02ld", power < 0 ? '-' : '+', power < 0 ? -power : power);
    text = sign + digits[0] + "." + std::string(digits + 1) + tail;
    field = std::string(15 - text.size(), ' ') + text;
  }
  mpfr_clear(x);
  return field;
}

std::string reference_result_file(std::int32_t level) {
  Run run = initial_run(level);
  for (int i = 0; i < steps; ++i) step(run);
  std::string file;
  for (int ix = 0; ix <= intervals; ++ix) {
    for (int iy = 0; iy <= intervals; ++iy) {
      char indices[32];
      std::snprintf(indices, sizeof indices, "%12d%12d", ix, iy);
      file += indices + real_field(run.psi.cell[ix][iy].re) + "\r\n";
    }
  }
  return file;
}

TEST(IndependentReference, RendersTheFieldsOfTheNumberTable) {
  EXPECT_EQ(real_field(0.809017f), "  0.8090170    ");
  EXPECT_EQ(real_field(-0.5f), " -0.5000000    ");
  EXPECT_EQ(real_field(9999999.0f), "   9999999.    ");
  EXPECT_EQ(real_field(0.099999994f), "  9.9999994E-02");
  EXPECT_EQ(real_field(-1.2345678e-05f), " -1.2345678E-05");
  EXPECT_EQ(real_field(0.11328125f), "  0.1132812    ");
  EXPECT_EQ(real_field(0.0107421875f), "  1.0742188E-02");
  EXPECT_EQ(real_field(1.4e-45f), "  1.4012985E-45");
}

TEST(IndependentReference, DigestsAreThoseOfTheStandard) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes: the padding takes a second block.
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(IndependentReference, LevelOneEndsAtTheKnownCentre) {
  const std::string file = reference_result_file(1);
  ASSERT_EQ(file.size(), 4961u);
  const std::string centre = file.substr(std::size_t{5 * 11 + 5} * 41, 41);
  EXPECT_EQ(centre,
            std::string(11, ' ') + "5" + std::string(11, ' ') + "5" + "  0.9988875    \r\n");
}

class RecordedDigest : public ::testing::TestWithParam<ResultDigest> {};

TEST_P(RecordedDigest, IsTheReferenceFilesDigest) {
  EXPECT_EQ(sha256_hex(reference_result_file(GetParam().level)), GetParam().sha256);
}

INSTANTIATE_TEST_SUITE_P(Levels, RecordedDigest, ::testing::ValuesIn(result_digests),
                         [](const ::testing::TestParamInfo<ResultDigest>& row) {
                           return level_name(row.param.level);
                         });

}  // namespace
}  // namespace wavebox::testing
