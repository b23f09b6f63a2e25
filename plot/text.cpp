// Printable text, gnuplot string literals and number formatting.
#include "plot/text.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace wavebox::plot {
namespace {

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0 when
// it is malformed (overlong forms, surrogates and values past U+10FFFF
// included).
std::size_t utf8_length(std::string_view text, char32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  std::size_t length = 0;
  char32_t min = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code = lead & 0x1fU;
    min = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code = lead & 0x0fU;
    min = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code = lead & 0x07U;
    min = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0U) != 0x80) return 0;
    code = (code << 6U) | (byte(i) & 0x3fU);
  }
  if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return length;
}

bool is_control(char32_t code) {
  return code < 0x20 || (code >= 0x7f && code <= 0x9f);
}

}  // namespace

// Appended piece by piece: GCC 12 at -O3 takes `"'" + string` for an
// overlapping copy (a false -Wrestrict inside std::string).
std::string enclosed(std::string_view text, char mark) {
  std::string result(1, mark);
  result += text;
  result += mark;
  return result;
}

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t code = 0;
    const std::size_t length = utf8_length(text, code);
    if (length == 0) {
      out += '?';
      text.remove_prefix(1);
    } else if (is_control(code)) {
      out += '?';
      text.remove_prefix(length);
    } else {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  return out;
}

std::string gnuplot_quoted(std::string_view text) {
  std::string out = "'";
  for (const char c : printable(text)) {
    // gnuplot misreads a run of doubled quotes (''''), so each quote is
    // joined on as a double-quoted string of its own instead.
    if (c == '\'') {
      out += "' . \"'\" . '";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string format_number(double value, int digits) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
  return buffer;
}

}  // namespace wavebox::plot
