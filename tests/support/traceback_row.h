// Recognises a traceback row by its fixed layout: the image in 17 columns,
// the PC in 8 hexadecimal digits, and the marker in the last three columns.
#pragma once

#include <string>

namespace wavebox::testing {

struct TracebackRow {
  std::string image;  // 17 columns, blanks kept
  unsigned long pc = 0;
};

// Parses `text` (without its line end); false when it is not a row.
inline bool parse_traceback_row(const std::string& text, TracebackRow& row) {
  const std::string tail = R"(  "Unknown"           "Unknown"  "Unknown")";
  if (text.size() != 17 + 2 + 8 + tail.size()) return false;
  if (text.compare(17, 2, "  ") != 0 || text.compare(27, tail.size(), tail) != 0) return false;
  const std::string pc = text.substr(19, 8);
  if (pc.find_first_not_of("0123456789ABCDEF") != std::string::npos) return false;
  row.image = text.substr(0, 17);
  row.pc = std::stoul(pc, nullptr, 16);
  return true;
}

}  // namespace wavebox::testing
