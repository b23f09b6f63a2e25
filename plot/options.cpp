// Command-line parsing, with every refusal as one line of text.
#include "plot/options.h"

#include <cctype>
#include <charconv>
#include <limits>

#include "plot/text.h"

namespace wavebox::plot {
namespace {

// One sign at most: from_chars takes a '-' of its own, so after a '+' none
// may follow.
bool parse_level(std::string_view text, std::int32_t& level) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return false;
  }
  if (text.empty() || text[0] == '+') return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), level);
  return error == std::errc() && end == text.data() + text.size();
}

std::string quoted(std::string_view text) {
  return enclosed(printable(text), '\'');
}

// The value of an option given as "--name=value", "--name value", "-ovalue"
// or "-o value"; false when it is missing.
bool option_value(std::span<const std::string> arguments, std::size_t& i, std::string_view name,
                  std::string& value) {
  const std::string_view argument = arguments[i];
  if (argument.size() > name.size()) {
    const bool long_form = name.starts_with("--");  // "--name=value"; "-ovalue" keeps any '='
    value = argument.substr(name.size() + (long_form ? 1 : 0));
    return true;
  }
  if (i + 1 >= arguments.size()) return false;
  value = arguments[++i];
  return true;
}

bool names_option(std::string_view argument, std::string_view name, bool joined_value) {
  if (argument == name) return true;
  if (!argument.starts_with(name)) return false;
  return joined_value ? true : argument[name.size()] == '=';
}

}  // namespace

OptionsOutcome parse_options(std::span<const std::string> arguments) {
  OptionsOutcome outcome;
  Options& options = outcome.options;
  bool have_input = false;
  bool only_files = false;
  bool terminal = false;
  bool have_output = false;
  const std::string usage_hint = " (wavebox-plot --help shows the usage)";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    std::string value;
    if (only_files || argument == "-" || !argument.starts_with('-')) {
      if (have_input) {
        outcome.error = "one result file at a time: " + quoted(argument) + usage_hint;
        return outcome;
      }
      options.input = argument;
      have_input = true;
    } else if (argument == "--") {
      only_files = true;
    } else if (argument == "--help" || argument == "-h") {
      options.action = Action::help;
      return outcome;
    } else if (argument == "--version") {
      options.action = Action::version;
      return outcome;
    } else if (argument == "--terminal") {
      terminal = true;
    } else if (argument == "--values") {
      options.values = true;
    } else if (names_option(argument, "-o", true) || names_option(argument, "--output", false)) {
      const std::string_view name = argument.starts_with("--") ? "--output" : "-o";
      if (!option_value(arguments, i, name, value) || value.empty()) {
        outcome.error = std::string(name) + " needs a file name" + usage_hint;
        return outcome;
      }
      options.output = value;
      have_output = true;
    } else if (names_option(argument, "--level", false)) {
      std::int32_t level = 0;
      if (!option_value(arguments, i, "--level", value) || !parse_level(value, level)) {
        outcome.error = "--level needs a whole number from -2147483648 to 2147483647" +
                        (value.empty() ? std::string() : ", not " + quoted(value));
        return outcome;
      }
      options.level = level;
    } else {
      outcome.error = "unknown option " + quoted(argument) + usage_hint;
      return outcome;
    }
  }
  if (terminal && have_output) {
    outcome.error = "--terminal draws on standard output; it takes no -o";
  } else if (options.values && !terminal) {
    outcome.error = "--values goes with --terminal";
  }
  options.action = terminal ? Action::terminal : Action::picture;
  return outcome;
}

std::string default_output_name(std::string_view input) {
  constexpr std::string_view text_suffix = ".txt";
  if (input.size() >= text_suffix.size()) {
    const std::string_view tail = input.substr(input.size() - text_suffix.size());
    bool same = true;
    for (std::size_t i = 0; i < text_suffix.size(); ++i) {
      same = same && std::tolower(static_cast<unsigned char>(tail[i])) == text_suffix[i];
    }
    if (same) return std::string(input.substr(0, input.size() - text_suffix.size())) + ".png";
  }
  return std::string(input) + ".png";
}

}  // namespace wavebox::plot
