// Escaping the control bytes of a name for a diagnostic or traceback line.
#include "runtime/shown_name.h"

namespace wavebox::runtime {
namespace {

// The escape of one byte into `form`; returns its length (1: the byte
// itself).
std::size_t shown_form(unsigned char byte, char (&form)[4]) {
  switch (byte) {
    case '\t':
      form[0] = '\\';
      form[1] = 't';
      return 2;
    case '\n':
      form[0] = '\\';
      form[1] = 'n';
      return 2;
    case '\r':
      form[0] = '\\';
      form[1] = 'r';
      return 2;
    default:
      break;
  }
  if (byte >= 0x20 && byte != 0x7F) {
    form[0] = static_cast<char>(byte);
    return 1;
  }
  form[0] = '\\';
  form[1] = static_cast<char>('0' + (byte >> 6));
  form[2] = static_cast<char>('0' + ((byte >> 3) & 7));
  form[3] = static_cast<char>('0' + (byte & 7));
  return 4;
}

}  // namespace

std::size_t copy_shown_name(std::string_view name, char* out, std::size_t capacity) {
  if (capacity == 0) return 0;
  std::size_t used = 0;
  for (const char byte : name) {
    char form[4];
    const std::size_t length = shown_form(static_cast<unsigned char>(byte), form);
    if (length > capacity - 1 - used) break;
    for (std::size_t i = 0; i < length; ++i) out[used + i] = form[i];
    used += length;
  }
  out[used] = '\0';
  return used;
}

}  // namespace wavebox::runtime
