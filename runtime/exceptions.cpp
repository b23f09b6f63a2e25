// The processor-exception dispatcher: signals and wavebox's own checks
// become numbered diagnostics, reported with a traceback from the faulting
// instruction.
#include "runtime/exceptions.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

#include "platform/signals.h"
#include "runtime/diagnostics.h"
#include "runtime/environment.h"
#include "runtime/exception_context.h"
#include "runtime/traceback.h"

namespace wavebox::runtime {
namespace {

struct ExceptionRow {
  std::uint16_t low_bits;
  int number;
};

// Looked up by the low 16 bits of the exception code. The floating-point
// rows cannot be reached while every floating-point exception is masked.
constexpr ExceptionRow exception_rows[] = {
    {0x0005, 157}, {0x0002, 158}, {0x0003, 159}, {0x0004, 160}, {0x008C, 161},
    {0x0094, 164}, {0x0095, 165}, {0x0096, 166}, {0x0006, 167}, {0x001D, 168},
    {0x0025, 169}, {0x00FD, 170}, {0x0026, 171}, {0x008D, 162}, {0x008E, 73},
    {0x008F, 140}, {0x0090, 65},  {0x0091, 72},  {0x0092, 163}, {0x0093, 74},
};
constexpr int other_exception_number = 172;

std::atomic<bool> reporting{false};

// The exception code that stands for a signal.
std::uint32_t code_of(const platform::Fault& fault) {
  switch (fault.signal) {
    case SIGSEGV:
      return fault.in_stack_guard ? exception_code::stack_overflow
                                  : exception_code::access_violation;
    case SIGBUS:
      return fault.code == BUS_ADRALN ? exception_code::datatype_misalignment
                                      : exception_code::in_page_error;
    case SIGTRAP:
      // int3 arrives as SI_KERNEL on x86-64, not as TRAP_BRKPT.
      return fault.code == TRAP_TRACE ? exception_code::single_step : exception_code::breakpoint;
    case SIGILL:
      return fault.code == ILL_PRVOPC || fault.code == ILL_PRVREG
                 ? exception_code::privileged_instruction
                 : exception_code::illegal_instruction;
    case SIGFPE:
      switch (fault.code) {
        case FPE_INTDIV:
          return exception_code::integer_divide_by_zero;
        case FPE_INTOVF:
          return exception_code::integer_overflow;
        case FPE_FLTDIV:
          return exception_code::float_divide_by_zero;
        case FPE_FLTOVF:
          return exception_code::float_overflow;
        case FPE_FLTUND:
          return exception_code::float_underflow;
        case FPE_FLTRES:
          return exception_code::float_inexact_result;
        case FPE_FLTINV:
          return exception_code::float_invalid_operation;
        default:
          break;
      }
      return exception_code::float_invalid_operation;
    default:
      break;
  }
  return exception_code::noncontinuable;
}

// The diagnostic number for an exception code.
int exception_message_number(std::uint32_t code) {
  const auto low_bits = static_cast<std::uint16_t>(code & 0xFFFFu);
  for (const ExceptionRow& row : exception_rows) {
    if (row.low_bits == low_bits) return row.number;
  }
  return other_exception_number;
}

platform::FaultAnswer on_processor_fault(const platform::Fault& fault) {
  // A fault while the traceback walks the stack ends the walk, not the report.
  escape_faulted_walk();
  const ExceptionDisposition answer =
      dispatch_processor_exception({code_of(fault), fault.instruction});
  return answer == ExceptionDisposition::continue_search ? platform::FaultAnswer::continue_search
                                                         : platform::FaultAnswer::handled;
}

}  // namespace

ExceptionDisposition dispatch_processor_exception(const ProcessorException& exception) {
  if (env_flag("RTE_IGNORE_EXCEPTIONS")) return ExceptionDisposition::continue_search;
  reporting.store(true);
  if (ExceptionContext* context = exception_context()) {
    context->holds_exception = true;
    context->fault_address = exception.instruction;
  }
  const int number = exception_message_number(exception.code);
  const std::uint32_t diagnostic = 0xC0000000u | static_cast<std::uint32_t>(number);
  if (number == other_exception_number) {
    const long low_bits = static_cast<long>(exception.code & 0xFFFFu);
    issue_diagnostic(diagnostic, 2, low_bits, low_bits);
  } else {
    issue_diagnostic(diagnostic, 0);
  }
  return ExceptionDisposition::execute_handler;
}

bool reporting_processor_exception() {
  return reporting.load();
}

__attribute__((noinline)) void raise_array_bounds_exceeded() {
  // The faulting instruction is the check's call here.
  const auto instruction = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  dispatch_processor_exception({exception_code::array_bounds_exceeded, instruction});
  // Ignored: what follows is the platform's default end of a process that
  // did not handle its exception.
  std::signal(SIGABRT, SIG_DFL);
  std::abort();
}

void install_exception_frame() {
  platform::install_fault_handlers(on_processor_fault);
}

}  // namespace wavebox::runtime
