// The console reader's entry rules, run on in-memory input through the
// platform seam: each row an entry and the value or diagnostic it gives.
#include "textio/console_reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/fake_platform.h"

namespace wavebox::testing {
namespace {

using platform::DeviceKind;

constexpr std::int32_t untouched_int = 424242;
constexpr double untouched_real = 4242.5;

// What one statement gave: a value, the item left as it was, or a
// diagnostic that ended the run.
struct Outcome {
  int diagnostic = 0;  // the exit status of the severe end, 0 when none
  bool changed = false;
  std::int32_t int_value = untouched_int;
  double real_value = untouched_real;
  std::string errors;
};

Outcome read_int32(const std::string& input, DeviceKind kind) {
  FakePlatform fake(input, kind);
  Outcome outcome;
  const int status =
      exit_status_of([&] { textio::read_list({textio::InputItem::int32(outcome.int_value)}); });
  outcome.diagnostic = status < 0 ? 0 : status;
  outcome.changed = outcome.int_value != untouched_int;
  outcome.errors = fake.errors;
  return outcome;
}

Outcome read_real64(const std::string& input, DeviceKind kind) {
  FakePlatform fake(input, kind);
  Outcome outcome;
  const int status =
      exit_status_of([&] { textio::read_list({textio::InputItem::real64(outcome.real_value)}); });
  outcome.diagnostic = status < 0 ? 0 : status;
  outcome.changed = std::bit_cast<std::uint64_t>(outcome.real_value) !=
                    std::bit_cast<std::uint64_t>(untouched_real);
  outcome.errors = fake.errors;
  return outcome;
}

constexpr int no_error = 0;  // marker: the statement ends normally

std::string kind_name(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::character:
      return "console";
    case DeviceKind::disk:
      return "file";
    case DeviceKind::block:
    case DeviceKind::other:
      break;
  }
  return "pipe";
}

// Every row is run on each kind of source, and named by row and source.
const auto all_sources =
    ::testing::Values(DeviceKind::character, DeviceKind::disk, DeviceKind::other);

template <typename Info>
std::string row_and_source(const Info& test) {
  return std::string(std::get<0>(test.param).name) + "_" + kind_name(std::get<1>(test.param));
}

struct IntRow {
  const char* name;
  std::string input;
  int diagnostic;  // 0 when the statement succeeds
  std::int32_t value;
  bool keeps = false;  // the item keeps its value
};

// Each row holds for a console, a redirected file and a pipe alike.
const IntRow int_rows[] = {
    {"plain", "7\n", no_error, 7},
    {"plus_sign", "+7\n", no_error, 7},
    {"leading_zeros", "007\n", no_error, 7},
    {"most_negative", "-2147483648\n", no_error, -2147483647 - 1},
    {"most_positive", "2147483647\n", no_error, 2147483647},
    {"above_range", "2147483648\n", 64, 0},
    {"below_range", "-2147483649\n", 64, 0},
    {"many_digits_above_range", "99999999999999999999999\n", 64, 0},
    {"real_form_truncates", "1.5\n", no_error, 1},
    {"negative_real_truncates_toward_zero", "-1.9\n", no_error, -1},
    {"exponent_form", "2e3\n", no_error, 2000},
    {"real_form_beyond_range_refused", "3e9\n", 64, 0},
    {"huge_real_form_refused", "1e30\n", 64, 0},
    {"real_form_at_the_edge", "-2147483648.9\n", no_error, -2147483647 - 1},
    {"real_form_overflowing_double", "1e999\n", 64, 0},
    {"logical_true", "T\n", no_error, -1},
    {"logical_true_lower", "t\n", no_error, -1},
    {"logical_dotted", ".true.\n", no_error, -1},
    {"logical_first_letter_counts", "Tx\n", no_error, -1},
    {"logical_false", "F\n", no_error, 0},
    {"logical_false_dotted", ".f\n", no_error, 0},
    {"word", "abc\n", 59, 0},
    {"letter_y", "y\n", 59, 0},
    {"lone_period", ".\n", 59, 0},
    {"lone_sign", "-\n", 59, 0},
    {"double_sign", "+-5\n", 59, 0},
    {"sign_last", "5+\n", 59, 0},
    {"second_period", "1..2\n", 59, 0},
    {"exponent_before_digit", "e5\n", 59, 0},
    {"exponent_after_sign", "-e5\n", 59, 0},
    {"second_exponent", "1e5e\n", 59, 0},
    {"closing_parenthesis", ")\n", 59, 0},
    {"quoted_single", "'5'\n", 64, 0},
    {"quoted_double", "\"5\"\n", 64, 0},
    {"inner_sign", "1-3\n", 64, 0},
    {"leftover_after_exponent", "1e5.5\n", 64, 0},
    {"comma_is_null", ",\n", no_error, 0, true},
    {"repeat_of_nulls", "3*\n", no_error, 0, true},
    {"slash_ends_list", "/\n", no_error, 0, true},
    {"repeat_count", "3*7\n", no_error, 7},
    {"zero_repeat_count", "0*7\n", no_error, 7},
    {"negative_repeat_count", "-3*7\n", no_error, 7},
    {"repeat_count_out_of_range", "99999999999*7\n", 64, 0},
    {"repeat_count_in_real_form", "1.5*3\n", 64, 0},
    {"asterisk_without_count", "*5\n", 59, 0},
    {"bad_repeat_count", "x*3\n", 59, 0},
    {"bad_repeated_value", "3*x\n", 59, 0},
    {"repeat_of_repeat", "3*3*3\n", 59, 0},
    {"rest_of_line_ignored", "5 6\n", no_error, 5},
    {"rest_after_comma_ignored", "5,abc\n", no_error, 5},
    {"number_ends_at_parenthesis", "5)\n", no_error, 5},
    {"empty_line_passed_over", "\n4\n", no_error, 4},
    {"blank_lines_passed_over", " \t \n\t\n 9\n", no_error, 9},
    {"pair_takes_first", "(7\n", no_error, 7},
    {"pair_rest_not_examined", "(7,zzz\n", no_error, 7},
    {"pair_with_bad_number", "(abc\n", 59, 0},
    {"crlf_line_end", "7\r\n", no_error, 7},
    {"cr_inside_line", "5\r\r\n", 59, 0},
    {"last_line_without_line_end", "7", no_error, 7},
    {"end_of_input", "", 24, 0},
    {"only_empty_lines", "\n\n \n", 24, 0},
    {"ctrl_z_line", "\x1a\n", 24, 0},
    {"ctrl_z_with_crlf", "\x1a\r\n", 24, 0},
    {"ctrl_z_followed_by_text",
     "\x1a"
     "5\n",
     59, 0},
    {"unterminated_quote", "'abc\n", 24, 0},
    {"quote_over_lines", "'ab\ncd'\n", 64, 0},
    {"quote_of_2049", "'" + std::string(2049, 'q') + "'\n", 64, 0},
    {"quote_of_2050", "'" + std::string(2050, 'q') + "'\n", 59, 0},
    {"doubled_quotes", "'it''s'\n", 64, 0},
    {"megabyte_line", std::string(1 << 20, ' ') + "7\n", no_error, 7},
};

class IntEntry : public ::testing::TestWithParam<std::tuple<IntRow, DeviceKind>> {};

TEST_P(IntEntry, GivesItsValueOrDiagnostic) {
  const auto& [row, kind] = GetParam();
  const Outcome outcome = read_int32(row.input, kind);
  EXPECT_EQ(outcome.diagnostic, row.diagnostic) << outcome.errors;
  if (row.diagnostic != no_error) return;
  if (row.keeps) {
    EXPECT_FALSE(outcome.changed) << outcome.int_value;
  } else {
    EXPECT_EQ(outcome.int_value, row.value);
  }
}

INSTANTIATE_TEST_SUITE_P(AllSources, IntEntry,
                         ::testing::Combine(::testing::ValuesIn(int_rows), all_sources),
                         row_and_source<::testing::TestParamInfo<IntEntry::ParamType>>);

struct RealRow {
  const char* name;
  std::string input;
  int diagnostic;
  double value;
  bool keeps = false;
};

// Exact halfway points between two doubles: 1 + 2^-53, and 2^-1075 (half the
// smallest subnormal, 752 significant digits). A nonzero digit far behind
// them, beyond any digit that could tell two doubles apart, still decides.
const std::string halfway_above_one = "1.00000000000000011102230246251565404236316680908203125";
const std::string half_smallest_subnormal =
    "2.4703282292062327208828439643411068618252990130716238221279284125033775363510437593264991818"
    "081799618989828234772285886546332835517796989819938739800539093906315035659515570226392290858"
    "392449105184435931802849936536152500319370457678249219365623669863658480757001585769269903706"
    "311928279558551332927834338409351978015531246597263579574622766465272827220056374006485499977"
    "096599470454020828166226237857393450736339007967761930577506740176324673600968951340535537458"
    "516661134223766678604162159680461914467291840300530057530849048765391711386591646239524912623"
    "653881879636239373280423891018672348497668235089863388587925628302755995657524455507255189313"
    "690836254779186948667994968324049705821028513185451396213837722826145437693412532098591327667"
    "236328125";

const RealRow real_rows[] = {
    {"zero", "0\n", no_error, 0.0},
    {"one", "1\n", no_error, 1.0},
    {"negative_fraction", "-1.5\n", no_error, -1.5},
    {"leading_period", ".5\n", no_error, 0.5},
    {"trailing_period", "5.\n", no_error, 5.0},
    {"d_exponent", "1d3\n", no_error, 1000.0},
    {"q_exponent", "1Q-2\n", no_error, 0.01},
    {"sign_only_exponent", "2+3\n", no_error, 2000.0},
    {"sign_only_negative_exponent", "1.5-3\n", no_error, 0.0015},
    {"bare_exponent_letter", "5e\n", no_error, 5.0},
    {"exponent_leading_zeros", "1e0000000005\n", no_error, 1e5},
    {"logical_true", "T\n", no_error, -1.0},
    {"logical_false", "F\n", no_error, 0.0},
    {"comma_is_null", ",\n", no_error, 0.0, true},
    {"slash_ends_list", "/\n", no_error, 0.0, true},
    {"too_large", "1e999\n", 64, 0.0},
    {"largest_finite", "1.7976931348623157e308\n", no_error, 1.7976931348623157e308},
    {"just_beyond_largest", "1.7976931348623159e308\n", 64, 0.0},
    {"seven_exponent_digits_up", "1e1000000\n", 64, 0.0},
    {"underflow_to_zero", "1e-999\n", no_error, 0.0},
    {"seven_exponent_digits_down", "1e-1000000\n", no_error, 0.0},
    {"smallest_subnormal", "4.9406564584124654e-324\n", no_error,
     std::numeric_limits<double>::denorm_min()},
    {"rounds_up_to_smallest_subnormal", "2.4703282292062328e-324\n", no_error,
     std::numeric_limits<double>::denorm_min()},
    {"tie_to_even", "9007199254740993\n", no_error, 9007199254740992.0},
    {"above_tie_rounds_up", "9007199254740993.0000000000000000001\n", no_error, 9007199254740994.0},
    {"one_tenth", "0.1\n", no_error, 0.1},
    {"many_digits", "3.14159265358979323846264338327950288419716939937510\n", no_error,
     3.141592653589793},
    {"halfway_ties_to_even", halfway_above_one + std::string(1000, '0') + "\n", no_error, 1.0},
    {"halfway_and_a_far_digit_rounds_up", halfway_above_one + std::string(1000, '0') + "1\n",
     no_error, 1.0000000000000002},
    {"half_the_smallest_subnormal_ties_to_zero", half_smallest_subnormal + "e-324\n", no_error,
     0.0},
    {"half_the_smallest_subnormal_and_a_far_digit",
     half_smallest_subnormal + std::string(100, '0') + "1e-324\n", no_error,
     std::numeric_limits<double>::denorm_min()},
    {"letter", "y\n", 59, 0.0},
    {"leftover_signs", "1-3-4\n", 64, 0.0},
    {"pair", "(1.5,2)\n", no_error, 1.5},
    {"pair_over_lines", "( 1.5 \n , \n -2.5e3 )\n", no_error, 1.5},
    {"pair_without_second", "(1.5)\n", 59, 0.0},
    {"pair_with_bad_second", "(1.5,x)\n", 59, 0.0},
    {"pair_with_signed_exponent", "(1.5,2e-3)\n", 59, 0.0},
    {"pair_unfinished", "(1.5,2", 24, 0.0},
    {"quoted", "'1.5'\n", 64, 0.0},
};

class RealEntry : public ::testing::TestWithParam<std::tuple<RealRow, DeviceKind>> {};

TEST_P(RealEntry, GivesItsValueOrDiagnostic) {
  const auto& [row, kind] = GetParam();
  const Outcome outcome = read_real64(row.input, kind);
  EXPECT_EQ(outcome.diagnostic, row.diagnostic) << outcome.errors;
  if (row.diagnostic != no_error) return;
  if (row.keeps) {
    EXPECT_FALSE(outcome.changed) << outcome.real_value;
  } else {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(outcome.real_value),
              std::bit_cast<std::uint64_t>(row.value))
        << outcome.real_value;
  }
}

INSTANTIATE_TEST_SUITE_P(AllSources, RealEntry,
                         ::testing::Combine(::testing::ValuesIn(real_rows), all_sources),
                         row_and_source<::testing::TestParamInfo<RealEntry::ParamType>>);

TEST(RealEntry, NegativeZeroKeepsItsSign) {
  const Outcome outcome = read_real64("-0\n", DeviceKind::other);
  ASSERT_EQ(outcome.diagnostic, no_error);
  EXPECT_TRUE(std::signbit(outcome.real_value));
  EXPECT_EQ(outcome.real_value, 0.0);
}

TEST(ConsoleReader, DiagnosticLineNamesTheConsoleUnit) {
  const Outcome outcome = read_int32("y\n", DeviceKind::character);
  EXPECT_EQ(outcome.errors,
            "runmsg: severe (59): list-directed I/O syntax error, unit -4, file CONIN$\r\r\n");
  const Outcome at_end = read_int32("", DeviceKind::character);
  EXPECT_EQ(at_end.errors,
            "runmsg: severe (24): end-of-file during read, unit -4, file CONIN$\r\r\n");
}

TEST(ConsoleReader, EachStatementBeginsOnANewLine) {
  FakePlatform fake("5 6\n2.5\n", DeviceKind::other);
  std::int32_t level = 0;
  double entry = 0.0;
  textio::read_list({textio::InputItem::int32(level)});
  textio::read_list({textio::InputItem::real64(entry)});
  EXPECT_EQ(level, 5);
  EXPECT_EQ(entry, 2.5);
}

TEST(ConsoleReader, ValuesFillSeveralItemsInOrder) {
  // Separating commas, null values, repeat counts and the slash across items.
  struct Row {
    std::string input;
    std::int32_t expected[4];
  };
  const Row rows[] = {
      {"1,2 3\n4\n", {1, 2, 3, 4}}, {"1,,3,4\n", {1, 0, 3, 4}}, {",2,,5\n", {0, 2, 0, 5}},
      {"2*5 9 8\n", {5, 5, 9, 8}},  {"2*,7 8\n", {0, 0, 7, 8}}, {"1 2/ 3 4\n", {1, 2, 0, 0}},
      {"1,\n,3 4\n", {1, 0, 3, 4}},
  };
  for (const Row& row : rows) {
    FakePlatform fake(row.input, DeviceKind::other);
    std::int32_t v[4] = {0, 0, 0, 0};
    textio::read_list({textio::InputItem::int32(v[0]), textio::InputItem::int32(v[1]),
                       textio::InputItem::int32(v[2]), textio::InputItem::int32(v[3])});
    for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i], row.expected[i]) << row.input << " item " << i;
  }
}

TEST(LineReading, RedirectedFileStaysRightAfterTheLinesConsumed) {
  FakePlatform fake("12\nrest of the file\n", DeviceKind::disk);
  std::int32_t level = 0;
  textio::read_list({textio::InputItem::int32(level)});
  EXPECT_EQ(level, 12);
  EXPECT_EQ(fake.input_position, 3u);
  EXPECT_LE(fake.largest_read, 256u);
}

TEST(LineReading, PipeIsReadOneByteAtATime) {
  FakePlatform fake("12\nrest\n", DeviceKind::other);
  std::int32_t level = 0;
  textio::read_list({textio::InputItem::int32(level)});
  EXPECT_EQ(level, 12);
  EXPECT_EQ(fake.largest_read, 1u);
  EXPECT_EQ(fake.input_position, 3u);
}

TEST(LineReading, UnterminatedLineEndingWhereAFileReadEndsIsLost) {
  // The 256-byte read comes back full and without a line end; the next read
  // finds nothing, which is the end of the input.
  const std::string line(256, '1');
  EXPECT_EQ(read_int32(line, DeviceKind::disk).diagnostic, 24);
  // Byte by byte, the same line is still a line (then too large an integer).
  EXPECT_EQ(read_int32(line, DeviceKind::other).diagnostic, 64);
}

TEST(LineReading, APartHandedOverWithoutALineEndEndsNoLine) {
  // A console or pipe read that comes back short without a line end gives
  // a part of the line; only its line end or the end of the input ends it.
  struct Row {
    const char* what;
    std::string input;
    std::vector<std::size_t> stops;
    DeviceKind kind;
    std::int32_t level;
  };
  const Row rows[] = {
      {"a key, then the rest", "12\n", {1}, DeviceKind::character, 12},
      {"key by key", "123\n", {1, 2, 3}, DeviceKind::character, 123},
      {"a key, then the end of the input", "1", {1}, DeviceKind::character, 1},
      {"a pipe's writer in parts", "12\n", {1}, DeviceKind::other, 12},
  };
  for (const Row& row : rows) {
    FakePlatform fake(row.input, row.kind);
    fake.read_stops = row.stops;
    std::int32_t level = 0;
    const int status =
        exit_status_of([&] { textio::read_list({textio::InputItem::int32(level)}); });
    EXPECT_EQ(status, -1) << row.what << ": " << fake.errors;
    EXPECT_EQ(level, row.level) << row.what;
  }
}

TEST(LineReading, FileReadThatComesBackFullAsksForWhatTheDoublingAdded) {
  // 512 bytes without a line end: 256 come back, then a read of 8192 comes
  // back short, and the line is still a line.
  const std::string line = std::string(511, ' ') + "7";
  FakePlatform fake(line, DeviceKind::disk);
  std::int32_t level = 0;
  textio::read_list({textio::InputItem::int32(level)});
  EXPECT_EQ(level, 7);
  EXPECT_EQ(fake.largest_read, 8192u);
  EXPECT_EQ(fake.reads, 2u);
}

TEST(LineReading, ManyLongLinesOfAFileDoNotGrowTheBufferWithoutEnd) {
  // Forty lines of 300 blanks before the value: each comes back full from
  // its first read of 256 bytes and asks for 8192 more. Were the buffer to
  // double for each, it would pass any memory long before the value.
  std::string input;
  for (int i = 0; i < 40; ++i) input += std::string(300, ' ') + "\n";
  input += "7\n";
  FakePlatform fake(input, DeviceKind::disk);
  std::int32_t level = 0;
  textio::read_list({textio::InputItem::int32(level)});
  EXPECT_EQ(level, 7);
  EXPECT_EQ(fake.largest_read, 8192u);
  EXPECT_EQ(fake.input_position, input.size());
}

TEST(LineReading, FailedReadKeepsTheSystemCodeForTheReport) {
  FakePlatform fake("7\n", DeviceKind::other);
  const SystemFailure failure = device_failure();
  fake.read_error = failure.code;
  std::int32_t level = 0;
  const int status = exit_status_of([&] { textio::read_list({textio::InputItem::int32(level)}); });
  EXPECT_EQ(status, 39);
  EXPECT_EQ(fake.errors,
            failure.line + "runmsg: severe (39): error during read, unit -4, file CONIN$\r\r\n");
}

TEST(LineReading, MemoryThatCannotBeHadEndsTheStatement) {
  struct Row {
    const char* what;
    int allocations_left;
    bool fail_reallocation;
    int diagnostic;
  };
  const Row rows[] = {
      {"line buffer cannot double", -1, true, 22},
      {"no line buffer at all", 0, false, 41},
      {"no value area", 1, false, 41},
  };
  for (const Row& row : rows) {
    // A line longer than the first buffer, so that it has to double.
    FakePlatform fake(std::string(10000, ' ') + "7\n", DeviceKind::other);
    fake.allocations_left = row.allocations_left;
    fake.fail_reallocation = row.fail_reallocation;
    std::int32_t level = 0;
    EXPECT_EQ(exit_status_of([&] { textio::read_list({textio::InputItem::int32(level)}); }),
              row.diagnostic)
        << row.what;
  }
}

}  // namespace
}  // namespace wavebox::testing
