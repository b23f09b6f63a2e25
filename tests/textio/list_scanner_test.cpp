// The scanner on its own: lines from memory, failures back through the
// source, no platform at all.
#include "textio/list_scanner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/diagnostic_codes.h"

namespace wavebox::testing {
namespace {

using textio::InputItem;

struct Failed {
  std::uint32_t code;
};

// The statement's lines after the first, one by one; past the last, the end
// of the input.
class MemoryLines final : public textio::LineSource {
 public:
  explicit MemoryLines(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  std::string_view next_line() override {
    if (taken_ == lines_.size()) fail(runtime::code::end_of_file);
    return lines_[taken_++];
  }
  [[noreturn]] void fail(textio::StatementFailure failure) override { throw Failed{failure.code}; }
  std::size_t taken() const { return taken_; }

 private:
  std::vector<std::string> lines_;
  std::size_t taken_ = 0;
};

char area[textio::value_area_size];

TEST(ListScanner, TakesItsValuesFromTheLinesItIsGiven) {
  struct Row {
    const char* what;
    std::string first;
    std::vector<std::string> more;
    std::int32_t level;
    double entry;
    std::size_t lines_taken;
  };
  const Row rows[] = {
      {"both on the first line", "7 2.5", {"9"}, 7, 2.5, 0},
      {"the list goes on over blank lines", "  ", {"", "-3", "1e2"}, -3, 100.0, 3},
      {"a repeat count gives both", "2*4", {}, 4, 4.0, 0},
      {"a slash keeps the rest as it was", "5 /", {"8"}, 5, -1.0, 0},
      {"a null value keeps the level", ",6", {}, 0, 6.0, 0},
  };
  for (const Row& row : rows) {
    MemoryLines lines(row.more);
    std::int32_t level = 0;
    double entry = -1.0;
    const InputItem items[] = {InputItem::int32(level), InputItem::real64(entry)};
    textio::scan_list(lines, row.first, items, area);
    EXPECT_EQ(level, row.level) << row.what;
    EXPECT_EQ(entry, row.entry) << row.what;
    EXPECT_EQ(lines.taken(), row.lines_taken) << row.what;
  }
}

TEST(ListScanner, FailsThroughItsSource) {
  struct Row {
    const char* what;
    std::string first;
    std::uint32_t code;
  };
  const Row rows[] = {
      {"a letter where the level stands", "x1", runtime::code::list_syntax_error.code},
      {"a level beyond int32", "2147483648", runtime::code::input_conversion_error.code},
      {"a quoted value for a number", "'7'", runtime::code::input_conversion_error.code},
      {"the input ends before a value", "", runtime::code::end_of_file.code},
  };
  for (const Row& row : rows) {
    MemoryLines lines({});
    std::int32_t level = 11;
    const InputItem items[] = {InputItem::int32(level)};
    std::uint32_t failed = 0;
    try {
      textio::scan_list(lines, row.first, items, area);
    } catch (const Failed& failure) {
      failed = failure.code;
    }
    EXPECT_EQ(failed, row.code) << row.what;
    EXPECT_EQ(level, 11) << row.what;
  }
}

}  // namespace
}  // namespace wavebox::testing
