// Fuzzes the real-number field against the printf-based reference: four
// bytes make a single's bit pattern.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tests/numbers/real32_reference.h"
#include "textio/number_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::uint32_t bits = 0;
  std::memcpy(&bits, data, 4);
  char field[wavebox::textio::real32_field_width];
  wavebox::textio::render_real32(bits, field);
  const wavebox::testing::Real32Field expected = wavebox::testing::reference_real32_field(bits);
  if (std::memcmp(field, expected.data(), sizeof field) != 0) std::abort();
  return 0;
}
