// The layout of a list-style output record: the fixed line width and the
// record an output statement builds.
#pragma once

namespace wavebox::textio {

// List-style output lines hold at most this many characters, terminator
// excluded. The width is part of the output format, not a setting: an item
// that would cross it starts a new record, so every line written to the
// console or to Result.txt is laid out against it, and the upper-case name
// marks it as that fixed constant.
inline constexpr int LIST_LINE_WIDTH = 80;

enum class PreviousItem { none, text, numeric };

// The record being built by an output statement.
struct OutputRecord {
  char characters[LIST_LINE_WIDTH + 2] = {};  // room for the CR LF behind the text
  int column = 0;
  int room = LIST_LINE_WIDTH;
  bool leading_blank_pending = true;
  PreviousItem previous_item = PreviousItem::none;
};

}  // namespace wavebox::textio
