// List-style records on the console output unit: blanks, wrapping, line
// ends, and one write request per record.
#include "textio/record_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/fake_platform.h"
#include "textio/unit_table.h"

namespace wavebox::testing {
namespace {

using textio::console_output_unit;

// One item of a statement: a text, or an integer.
struct Item {
  std::string text;
  bool is_integer = false;
  std::int32_t integer = 0;
};

Item text(std::string t) {
  return {std::move(t)};
}
Item integer(std::int32_t v) {
  return {{}, true, v};
}

std::string blanks(std::size_t n) {
  return std::string(n, ' ');
}

struct Row {
  const char* property;
  std::vector<Item> items;
  std::string records;  // what standard output receives
  std::size_t writes;   // write requests it takes
};

const std::string long_text(100, 'x');

const Row rows[] = {
    {"prompt", {text("Energy level?")}, " Energy level?\r\n", 1},
    {"result_message",
     {text("Result is saved as Result.txt")},
     " Result is saved as Result.txt\r\n",
     1},
    {"closing_message", {text("Press any key to continue")}, " Press any key to continue\r\n", 1},
    {"statement_without_items", {}, " \r\n", 1},
    {"text_longer_than_a_line_wraps_with_a_blank_per_record",
     {text(long_text)},
     " " + long_text.substr(0, 79) + "\r\n " + long_text.substr(79) + "\r\n",
     2},
    {"numeric_item_starts_in_first_column", {integer(3)}, blanks(11) + "3\r\n", 1},
    {"text_after_numeric_item_gets_a_blank", {integer(3), text("ab")}, blanks(11) + "3 ab\r\n", 1},
    {"numeric_fields_abut", {integer(3), integer(-7)}, blanks(11) + "3" + blanks(10) + "-7\r\n", 1},
    {"text_that_does_not_fit_moves_whole_leaving_the_separating_blank",
     {integer(1), integer(2), integer(3), integer(4), integer(5), integer(6), text("0123456789")},
     blanks(11) + "1" + blanks(11) + "2" + blanks(11) + "3" + blanks(11) + "4" + blanks(11) + "5" +
         blanks(11) + "6" + " \r\n 0123456789\r\n",
     2},
    {"seventh_integer_starts_a_second_record",
     {integer(1), integer(2), integer(3), integer(4), integer(5), integer(6), integer(7)},
     blanks(11) + "1" + blanks(11) + "2" + blanks(11) + "3" + blanks(11) + "4" + blanks(11) + "5" +
         blanks(11) + "6" + "\r\n" + blanks(11) + "7\r\n",
     2},
    {"text_that_fits_after_text_gets_no_blank", {text("ab"), text("cd")}, " abcd\r\n", 1},
    {"integer_extremes",
     {integer(2147483647), integer(-2147483647 - 1)},
     blanks(2) + "2147483647" + blanks(1) + "-2147483648\r\n",
     1},
};

class RecordLayout : public ::testing::TestWithParam<Row> {};

TEST_P(RecordLayout, WritesExactRecords) {
  const Row& row = GetParam();
  FakePlatform fake;
  textio::begin_list_output(console_output_unit);
  for (const Item& item : row.items) {
    if (item.is_integer) {
      textio::put_int32(item.integer);
    } else {
      textio::put_text(item.text.data(), item.text.size());
    }
  }
  textio::end_list_output();
  EXPECT_EQ(fake.output, row.records);
  EXPECT_EQ(fake.output_writes, row.writes);
}

INSTANTIATE_TEST_SUITE_P(Statements, RecordLayout, ::testing::ValuesIn(rows),
                         [](const auto& test) { return std::string(test.param.property); });

TEST(RecordWriter, RefusedWriteEndsTheRunWithTheWriteDiagnostic) {
  FakePlatform fake;
  fake.write_error = ENOSPC;
  const int status = exit_status_of([] {
    textio::begin_list_output(console_output_unit);
    textio::put_text("Energy level?", 13);
    textio::end_list_output();
  });
  EXPECT_EQ(status, 38);
  EXPECT_EQ(fake.errors,
            "runmsg: No space left on device\r\n"
            "runmsg: severe (38): error during write, unit -1, file CONOUT$\r\r\n");
}

TEST(RecordWriter, ConsoleUnitStaysConnectedAcrossStatements) {
  FakePlatform fake;
  for (int i = 0; i < 2; ++i) {
    textio::begin_list_output(console_output_unit);
    textio::put_text("a", 1);
    textio::end_list_output();
  }
  EXPECT_EQ(fake.output, " a\r\n a\r\n");
  const textio::UnitConnection* unit = textio::find_unit(console_output_unit);
  ASSERT_NE(unit, nullptr);
  EXPECT_TRUE(unit->connected);
  EXPECT_FALSE(unit->busy.load());
  EXPECT_EQ(unit->file_name(), "CONOUT$");
}

}  // namespace
}  // namespace wavebox::testing
