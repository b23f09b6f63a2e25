// Walking the chunks of a PNG and checking each CRC.
#include "plot/png_check.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace wavebox::plot {
namespace {

constexpr std::string_view signature{"\x89PNG\r\n\x1a\n", 8};

std::array<std::uint32_t, 256> crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1U) != 0 ? 0xedb88320U ^ (c >> 1U) : c >> 1U;
    table[n] = c;
  }
  return table;
}

std::uint32_t crc32(std::string_view bytes) {
  static const std::array<std::uint32_t, 256> table = crc_table();
  std::uint32_t c = 0xffffffffU;
  for (const char byte : bytes) {
    c = table[(c ^ static_cast<std::uint8_t>(byte)) & 0xffU] ^ (c >> 8U);
  }
  return c ^ 0xffffffffU;
}

std::uint32_t big_endian(std::string_view bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8U) | static_cast<std::uint8_t>(bytes[i]);
  return value;
}

}  // namespace

bool is_complete_png(std::string_view bytes) {
  if (bytes.substr(0, signature.size()) != signature) return false;
  std::size_t at = signature.size();
  bool first = true;
  while (bytes.size() - at >= 12) {
    const std::uint32_t length = big_endian(bytes.substr(at, 4));
    if (length > 0x7fffffffU || bytes.size() - at - 12 < length) return false;
    const std::string_view type = bytes.substr(at + 4, 4);
    const std::string_view typed_data = bytes.substr(at + 4, 4 + length);
    if (crc32(typed_data) != big_endian(bytes.substr(at + 8 + length, 4))) return false;
    if (first && (type != "IHDR" || length != 13)) return false;
    first = false;
    at += 12 + length;
    if (type == "IEND") return length == 0 && at == bytes.size();
  }
  return false;
}

}  // namespace wavebox::plot
