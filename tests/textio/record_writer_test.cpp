// List-style records on the console output unit: blanks, wrapping, line
// ends, and one write request per record.
#include "textio/record_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_platform.h"
#include "tests/support/files.h"
#include "textio/connection.h"
#include "textio/unit_table.h"

namespace wavebox::testing {
namespace {

using textio::console_output_unit;

// One item of a statement: a text, an integer or a single.
struct Item {
  enum class Kind { text, integer, single } kind;
  std::string text;
  std::int32_t integer = 0;
  float single = 0.0f;
};

Item text(std::string t) {
  return {Item::Kind::text, std::move(t)};
}
Item integer(std::int32_t v) {
  return {Item::Kind::integer, {}, v};
}
Item single(float v) {
  return {Item::Kind::single, {}, 0, v};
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
    {"text_gets_a_leading_blank_and_its_own_blanks_kept",
     {text("Result is saved as Result.txt")},
     " Result is saved as Result.txt\r\n",
     1},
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
    {"five_integers_and_a_single_fill_75_columns",
     {integer(1), integer(2), integer(3), integer(4), integer(5), single(0.5f)},
     blanks(11) + "1" + blanks(11) + "2" + blanks(11) + "3" + blanks(11) + "4" + blanks(11) + "5" +
         blanks(2) + "0.5000000" + blanks(4) + "\r\n",
     1},
    {"single_that_does_not_fit_starts_the_next_record",
     {integer(1), integer(2), integer(3), integer(4), integer(5), integer(6), single(0.5f)},
     blanks(11) + "1" + blanks(11) + "2" + blanks(11) + "3" + blanks(11) + "4" + blanks(11) + "5" +
         blanks(11) + "6" + "\r\n" + blanks(2) + "0.5000000" + blanks(4) + "\r\n",
     2},
    {"result_line",
     {integer(3), integer(7), single(0.809017f)},
     blanks(11) + "3" + blanks(11) + "7" + blanks(2) + "0.8090170" + blanks(4) + "\r\n",
     1},
    {"result_line_in_exponent_form",
     {integer(10), integer(0), single(0.0f)},
     blanks(10) + "10" + blanks(11) + "0" + blanks(2) + "0.0000000E+00\r\n",
     1},
    {"integer_extremes",
     {integer(2147483647), integer(-2147483647 - 1)},
     blanks(2) + "2147483647" + blanks(1) + "-2147483648\r\n",
     1},
};

class RecordLayout : public ::testing::TestWithParam<Row> {};

TEST_P(RecordLayout, WritesExactRecords) {
  const Row& row = GetParam();
  FakePlatform fake;
  textio::RecordWriter statement = textio::begin_list_output(console_output_unit);
  for (const Item& item : row.items) {
    switch (item.kind) {
      case Item::Kind::text:
        statement.put_text(item.text.data(), item.text.size());
        break;
      case Item::Kind::integer:
        statement.put_int32(item.integer);
        break;
      case Item::Kind::single:
        statement.put_real32(std::bit_cast<std::uint32_t>(item.single));
        break;
    }
  }
  statement.end_list_output();
  EXPECT_EQ(fake.output, row.records);
  EXPECT_EQ(fake.output_writes, row.writes);
}

INSTANTIATE_TEST_SUITE_P(Statements, RecordLayout, ::testing::ValuesIn(rows),
                         [](const auto& test) { return std::string(test.param.property); });

TEST(RecordWriter, RefusedWriteEndsTheRunWithTheWriteDiagnostic) {
  FakePlatform fake;
  const SystemFailure failure = disk_full();
  fake.write_error = failure.code;
  const int status = exit_status_of([] {
    textio::RecordWriter statement = textio::begin_list_output(console_output_unit);
    statement.put_text("Energy level?", 13);
    statement.end_list_output();
  });
  EXPECT_EQ(status, 38);
  EXPECT_EQ(fake.errors,
            failure.line + "runmsg: severe (38): error during write, unit -1, file CONOUT$\r\r\n");
}

TEST(RecordWriter, ConsoleUnitStaysConnectedAcrossStatements) {
  FakePlatform fake;
  for (int i = 0; i < 2; ++i) {
    textio::RecordWriter statement = textio::begin_list_output(console_output_unit);
    statement.put_text("a", 1);
    statement.end_list_output();
  }
  EXPECT_EQ(fake.output, " a\r\n a\r\n");
  const textio::UnitConnection* unit = textio::find_unit(console_output_unit);
  ASSERT_NE(unit, nullptr);
  EXPECT_TRUE(unit->connected);
  EXPECT_FALSE(unit->busy.load());
  EXPECT_EQ(unit->file_name(), "CONOUT$");
}

// A statement used against its protocol, on a real file through unit 1.
struct Misuse {
  const char* name;
  void (*action)(textio::RecordWriter& statement);
  const char* written;  // what reaches the file before the check fails
};

const Misuse misuses[] = {
    {"item_after_the_end",
     [](textio::RecordWriter& statement) {
       statement.end_list_output();
       statement.put_int32(1);
     },
     " a\r\n"},
    {"second_end",
     [](textio::RecordWriter& statement) {
       statement.end_list_output();
       statement.end_list_output();
     },
     " a\r\n"},
    {"no_end", [](textio::RecordWriter&) {}, ""},
};

#ifdef _WIN32
// GoogleTest on Windows reads the child's output in text mode, which folds
// line ends, and its simple expressions know no brackets.
constexpr const char* line_number_to_end = "\\d+";
#else
constexpr const char* line_number_to_end = "[0-9]+\r\r\n";
#endif

class RecordWriterMisuseDeathTest : public ::testing::TestWithParam<Misuse> {};

TEST_P(RecordWriterMisuseDeathTest, IsAnInternalCheckFailure) {
  const Misuse& misuse = GetParam();
#ifdef _WIN32
  // The death test's child on Windows is a new process that runs the test
  // from its start: the parent's folder reaches it through the environment.
  std::optional<TempDir> own;
  std::string folder;
  if (const char* inherited = std::getenv("WAVEBOX_TEST_FOLDER");
      inherited != nullptr && *inherited != '\0') {
    folder = inherited;
  } else {
    own.emplace();
    folder = own->path();
    _putenv_s("WAVEBOX_TEST_FOLDER", folder.c_str());
  }
  const std::string file = folder + "\\misuse.txt";
#else
  TempDir dir;
  const std::string file = dir.file("misuse.txt");
#endif
  EXPECT_EXIT(
      {
        textio::open_unit(1, file, "Replace");
        textio::RecordWriter statement = textio::begin_list_output(1);
        statement.put_text("a", 1);
        misuse.action(statement);
      },
      ::testing::ExitedWithCode(severe_exit_code(8)),
      std::string("^runmsg: severe \\(8\\): internal consistency check failure, file "
                  ".*record_writer\\.cpp, line ") +
          line_number_to_end);
  EXPECT_EQ(read_file(file), misuse.written);
#ifdef _WIN32
  _putenv_s("WAVEBOX_TEST_FOLDER", "");
#endif
}

INSTANTIATE_TEST_SUITE_P(Statements, RecordWriterMisuseDeathTest, ::testing::ValuesIn(misuses),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace wavebox::testing
