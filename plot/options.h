// The command line of wavebox-plot.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace wavebox::plot {

enum class Action { picture, terminal, help, version };

struct Options {
  Action action = Action::picture;
  std::string input = "Result.txt";  // the result file to draw
  std::string output;                // -o: the PNG; empty for the default name
  std::optional<std::int32_t> level;
  bool values = false;  // --values: the terminal map shows the numbers too
};

struct OptionsOutcome {
  Options options;
  std::string error;  // empty when the command line is usable; one line otherwise
};

// Reads the arguments after the program's name. --help and --version answer
// at once, whatever follows them.
OptionsOutcome parse_options(std::span<const std::string> arguments);

// The default picture name: a trailing ".txt" (any case) replaced by ".png",
// otherwise ".png" appended: Result.txt gives Result.png, run7 run7.png.
std::string default_output_name(std::string_view input);

}  // namespace wavebox::plot
