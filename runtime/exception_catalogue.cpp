// The table of every processor exception wavebox names: its code, the
// diagnostic that reports it and that diagnostic's text, one row each.
#include "runtime/exception_catalogue.h"

#include "platform/signals.h"
#include "runtime/diagnostic_codes.h"

namespace wavebox::runtime {
namespace {

struct ExceptionRow {
  std::uint32_t code;  // the exception code the dispatcher is handed
  int number;          // the diagnostic that reports it
  const char* text;    // that diagnostic's catalogue text; nullptr: none
};

namespace exceptions = platform::exception_code;

// The exception codes are the numbers a platform that reports processor
// exceptions by code hands over, so that the dispatcher and its diagnostics
// are the same whichever way an exception arrives: where faults come as
// signals, the platform's fault handler makes each into its code. Bits 31-30
// are the class, as in a diagnostic code: 3 for most, 2 for misalignment,
// breakpoint and single step. The diagnostic is chosen by the low 16 bits
// alone, and a run that reports one ends with the diagnostic's own code,
// 0xC0000000 plus the number, as its exit value (the shell sees the number
// modulo 256). The floating-point rows have no text and cannot be reached
// while every floating-point exception is masked; were one reached, it would
// show as "Message not found".
constexpr ExceptionRow exception_rows[] = {
    {exceptions::access_violation, 157, "Program Exception - access violation\r\n"},
    {exceptions::datatype_misalignment, 158, "Program Exception - datatype misalignment\r\n"},
    {exceptions::breakpoint, 159, "Program Exception - breakpoint\r\n"},
    {exceptions::single_step, 160, "Program Exception - single step\r\n"},
    {exceptions::array_bounds_exceeded, 161, "Program Exception - array bounds exceeded\r\n"},
    {exceptions::integer_divide_by_zero, 164, "Program Exception - integer divide by zero\r\n"},
    {exceptions::integer_overflow, 165, "Program Exception - integer overflow\r\n"},
    {exceptions::privileged_instruction, 166, "Program Exception - privileged instruction\r\n"},
    {exceptions::in_page_error, 167, "Program Exception - in page error\r\n"},
    {exceptions::illegal_instruction, 168, "Program Exception - illegal instruction\r\n"},
    {exceptions::noncontinuable_exception, 169, "Program Exception - noncontinuable exception\r\n"},
    {exceptions::stack_overflow, 170, "Program Exception - stack overflow\r\n"},
    {exceptions::invalid_disposition, 171, "Program Exception - invalid disposition\r\n"},
    {exceptions::float_denormal_operand, 162, nullptr},
    {exceptions::float_divide_by_zero, 73, nullptr},
    {exceptions::float_inexact_result, 140, nullptr},
    {exceptions::float_invalid_operation, 65, nullptr},
    {exceptions::float_overflow, 72, nullptr},
    {exceptions::float_stack_check, 163, nullptr},
    {exceptions::float_underflow, 74, nullptr},
};

// Any code without a row: the text shows its low 16 bits twice.
constexpr ExceptionRow other_exception{0, 172,
                                       "Program Exception - exception code = 0x%lx (%ld)\r\n"};

// The table is searched by each of its keys; each must choose one row.
consteval bool keys_are_distinct() {
  for (const ExceptionRow& row : exception_rows) {
    if (row.number == other_exception.number) return false;
    for (const ExceptionRow& other : exception_rows) {
      if (&row == &other) continue;
      if ((row.code & 0xFFFFu) == (other.code & 0xFFFFu) || row.number == other.number) {
        return false;
      }
    }
  }
  return true;
}
static_assert(keys_are_distinct(), "two exception rows share a code or a number");

// The rows' texts take nothing; the other exceptions' text takes the code.
consteval bool texts_fit() {
  for (const ExceptionRow& row : exception_rows) {
    if (row.text != nullptr && !text_fits(row.text, Shape::bare)) return false;
  }
  return text_fits(other_exception.text, Shape::exception_code);
}
static_assert(texts_fit(), "an exception text's placeholders differ from what it is given");

}  // namespace

ExceptionDiagnostic diagnostic_of_exception(std::uint32_t exception_code) {
  for (const ExceptionRow& row : exception_rows) {
    if ((row.code & 0xFFFFu) == (exception_code & 0xFFFFu)) return {row.number, false};
  }
  return {other_exception.number, true};
}

const char* processor_exception_text(std::uint32_t diagnostic_code) {
  if (diagnostic_code == severe_code(other_exception.number)) return other_exception.text;
  for (const ExceptionRow& row : exception_rows) {
    if (severe_code(row.number) == diagnostic_code) return row.text;
  }
  return nullptr;
}

}  // namespace wavebox::runtime
