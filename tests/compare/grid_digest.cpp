// Test-only entry point: a digest of the parameters and the initial grid for
// each energy level, so that builds for different platforms can be compared
// over many levels in one process each.
//
//   grid_digest                       reads one level per line from standard
//                                     input and prints "<level> <digest>"
//   grid_digest --levels SEED COUNT   prints COUNT levels spread over the
//                                     32-bit range, from a fixed generator
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <string>

#include "platform/signals.h"
#include "sim/numerics/numerics.h"
#include "sim/numerics/simulation_state.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

using wavebox::sim::ComplexSingle;
using wavebox::sim::SimulationState;

// 64-bit FNV-1a over the bytes of each value's bit pattern, least significant
// byte first (the same order on every platform).
class Digest {
 public:
  void add(std::uint64_t bits, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      hash_ ^= (bits >> (8 * i)) & 0xffU;
      hash_ *= 0x100000001b3ULL;
    }
  }
  void add(std::int32_t value) { add(static_cast<std::uint32_t>(value), 4); }
  void add(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    add(bits, 8);
  }
  void add(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    add(bits, 4);
  }
  void add(const ComplexSingle& value) {
    add(value.re);
    add(value.im);
  }
  std::uint64_t value() const { return hash_; }

 private:
  std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

// Everything the run has derived from the level before its first step: the
// parameters, both axes and the grid in use (cells above it are zero, which
// the unit tests check).
std::uint64_t initial_digest(SimulationState& state, std::int32_t level) {
  state = SimulationState{};
  state.energy_level = level;
  wavebox::sim::derive_parameters(state);
  wavebox::sim::prepare_initial_state(state);

  Digest digest;
  for (const double value :
       {state.pi, state.box_length, state.wave_number, state.wave_number_sq, state.period,
        state.spacing_x, state.spacing_y, state.total_time, state.time_step}) {
    digest.add(value);
  }
  digest.add(state.grid_intervals);
  digest.add(state.step_count);
  digest.add(state.imag_unit);
  const int last = state.grid_intervals;
  for (int i = 0; i <= last; ++i) {
    digest.add(state.x_axis(i));
    digest.add(state.y_axis(i));
  }
  for (int ix = 0; ix <= last; ++ix) {
    for (int iy = 0; iy <= last; ++iy) digest.add(state.psi(ix, iy));
  }
  return digest.value();
}

int print_levels(const char* seed_text, const char* count_text) {
  std::mt19937 generator(static_cast<std::uint32_t>(std::strtoul(seed_text, nullptr, 10)));
  const long count = std::strtol(count_text, nullptr, 10);
  std::string out;
  for (long k = 0; k < count; ++k) {
    // The raw 32-bit outputs of mt19937 are fixed by the standard.
    out += std::to_string(static_cast<std::int32_t>(generator()));
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // The same bytes as on Linux: no carriage returns added to the lines.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  if (argc == 4 && std::strcmp(argv[1], "--levels") == 0) return print_levels(argv[2], argv[3]);
  if (argc != 1) {
    std::fputs("usage: grid_digest < levels, or grid_digest --levels SEED COUNT\n", stderr);
    return 2;
  }
  // The floating-point state the run starts from.
  wavebox::platform::set_floating_point_defaults();
  const auto state = std::make_unique<SimulationState>();
  std::string out;
  std::int64_t level = 0;
  while (std::cin >> level) {
    const auto level32 = static_cast<std::int32_t>(level);
    char line[64];
    std::snprintf(line, sizeof line, "%" PRId32 " %016" PRIx64 "\n", level32,
                  initial_digest(*state, level32));
    out += line;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::cin.eof() ? 0 : 1;
}
