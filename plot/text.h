// Making outside text safe to show: file names on the terminal, in messages
// and inside a gnuplot script.
#pragma once

#include <string>
#include <string_view>

namespace wavebox::plot {

// The text with every byte that is not part of printable UTF-8 replaced by
// '?': control characters (C0, DEL and C1, which a terminal may obey) and
// malformed sequences. Safe to write to a terminal.
std::string printable(std::string_view text);

// A gnuplot string expression showing printable(text): single-quoted
// literals, inside which nothing but the quote is special, joined by "." to
// a double-quoted "'" for each quote.
std::string gnuplot_quoted(std::string_view text);

// The text between two `mark` characters, for a message.
std::string enclosed(std::string_view text, char mark);

// A number as "%.*g" in the C locale, or NaN, Infinity, -Infinity.
std::string format_number(double value, int digits);

}  // namespace wavebox::plot
