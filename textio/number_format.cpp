// Integer fields: the decimal digits, a minus sign, blanks on the left.
#include "textio/number_format.h"

namespace wavebox::textio {

void render_int32(std::int32_t value, char (&field)[int32_field_width]) {
  // The magnitude as unsigned, so that the most negative value has one.
  std::uint32_t magnitude =
      value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  int at = int32_field_width;
  do {
    field[--at] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) field[--at] = '-';
  while (at > 0) field[--at] = ' ';
}

}  // namespace wavebox::textio
