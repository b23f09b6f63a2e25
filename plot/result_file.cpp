// Validation of a result file, record by record, with the first fault named.
#include "plot/result_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "plot/text.h"

namespace wavebox::plot {
namespace {

constexpr std::size_t record_length = 39;
constexpr std::size_t index_width = 12;
constexpr std::size_t value_width = 15;
constexpr int record_count = grid_size * grid_size;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// A right-aligned unsigned integer filling `field`: blanks, then digits.
bool parse_index(std::string_view field, int& index) {
  const std::size_t first = field.find_first_not_of(' ');
  if (first == std::string_view::npos) return false;
  const std::string_view digits = field.substr(first);
  if (digits.size() > 9) return false;
  index = 0;
  for (const char c : digits) {
    if (!is_digit(c)) return false;
    index = index * 10 + (c - '0');
  }
  return true;
}

std::size_t skip_digits(std::string_view text, std::size_t at) {
  while (at < text.size() && is_digit(text[at])) ++at;
  return at;
}

// The value column as wavebox writes it: blanks, then NaN, Infinity,
// -Infinity or an optional minus, digits, a point, digits and an optional
// exponent (E, a sign and digits), then blanks.
bool parse_value(std::string_view field, double& value) {
  const std::size_t first = field.find_first_not_of(' ');
  if (first == std::string_view::npos) return false;
  const std::size_t last = field.find_last_not_of(' ');
  const std::string_view token = field.substr(first, last - first + 1);
  if (token == "NaN") {
    value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (token == "Infinity" || token == "-Infinity") {
    value = token[0] == '-' ? -std::numeric_limits<double>::infinity()
                            : std::numeric_limits<double>::infinity();
    return true;
  }
  std::size_t at = token[0] == '-' ? 1 : 0;
  const std::size_t integer_end = skip_digits(token, at);
  if (integer_end == at || integer_end == token.size() || token[integer_end] != '.') return false;
  at = skip_digits(token, integer_end + 1);
  if (at < token.size()) {
    if (token[at] != 'E' || at + 2 >= token.size()) return false;
    if (token[at + 1] != '+' && token[at + 1] != '-') return false;
    if (skip_digits(token, at + 2) != token.size()) return false;
  }
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  return error == std::errc() && end == token.data() + token.size();
}

std::string hex_byte(char c) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(static_cast<std::uint8_t>(c)));
  return text;
}

ParseOutcome refuse(int line, std::string reason) {
  ParseOutcome outcome;
  outcome.line = line;
  outcome.reason = std::move(reason);
  return outcome;
}

// A field quoted for a message; the record is printable ASCII by then.
std::string quoted(std::string_view field) {
  return enclosed(field, '"');
}

}  // namespace

ParseOutcome parse_result(std::string_view bytes) {
  if (bytes.empty()) return refuse(0, "the file is empty");
  ParseOutcome outcome;
  bool crlf = false;
  std::size_t at = 0;
  for (int record = 0; record < record_count; ++record) {
    const int line = record + 1;
    if (at == bytes.size()) {
      return refuse(line, "the file ends after " + std::to_string(record) +
                              " records; a result file has 121");
    }
    const std::size_t newline = bytes.find('\n', at);
    std::string_view text =
        bytes.substr(at, newline == std::string_view::npos ? std::string_view::npos : newline - at);
    const bool this_crlf = !text.empty() && text.back() == '\r';
    if (this_crlf) text.remove_suffix(1);
    for (const char c : text) {
      if (static_cast<std::uint8_t>(c) < 0x20 || static_cast<std::uint8_t>(c) >= 0x7f) {
        return refuse(line, "byte " + hex_byte(c) + " is not text");
      }
    }
    if (newline == std::string_view::npos) return refuse(line, "the record has no line end");
    if (record == 0) {
      crlf = this_crlf;
    } else if (this_crlf != crlf) {
      return refuse(line, crlf ? "the line ends in LF alone where line 1 ends in CR LF"
                               : "the line ends in CR LF where line 1 ends in LF alone");
    }
    if (text.size() != record_length) {
      return refuse(line, "the record is " + std::to_string(text.size()) +
                              " characters long; a result record has 39");
    }
    const int want_x = record / grid_size;
    const int want_y = record % grid_size;
    int x = 0;
    int y = 0;
    const std::string_view x_field = text.substr(0, index_width);
    const std::string_view y_field = text.substr(index_width, index_width);
    const std::string_view value_field = text.substr(2 * index_width, value_width);
    if (!parse_index(x_field, x)) {
      return refuse(line, "columns 1-12 " + quoted(x_field) + " are not an x index");
    }
    if (!parse_index(y_field, y)) {
      return refuse(line, "columns 13-24 " + quoted(y_field) + " are not a y index");
    }
    if (x != want_x || y != want_y) {
      return refuse(line, "indices " + std::to_string(x) + " " + std::to_string(y) +
                              " where wavebox writes " + std::to_string(want_x) + " " +
                              std::to_string(want_y));
    }
    double value = 0;
    if (!parse_value(value_field, value)) {
      return refuse(line, "columns 25-39 " + quoted(value_field) + " are not a number");
    }
    outcome.values[static_cast<std::size_t>(want_x)][static_cast<std::size_t>(want_y)] = value;
    at = newline + 1;
  }
  if (at != bytes.size()) return refuse(record_count + 1, "more than 121 records");
  outcome.ok = true;
  return outcome;
}

std::string read_file_prefix(const std::string& path, std::size_t limit, int& error) {
  error = 0;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return {};
  }
  std::string bytes(limit, '\0');
  std::size_t have = 0;
  while (have < limit) {
    const ssize_t got = read(fd, bytes.data() + have, limit - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = errno;
      close(fd);
      return {};
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  close(fd);
  bytes.resize(have);
  return bytes;
}

}  // namespace wavebox::plot
