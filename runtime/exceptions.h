// Processor exceptions: the dispatcher that turns one into its numbered
// diagnostic, and the exception raised by wavebox's own subscript checks.
#pragma once

#include <cstdint>

namespace wavebox::runtime {

// A processor exception in the platform-neutral form the dispatcher takes:
// the exception code (only its low 16 bits choose the diagnostic) and the
// faulting instruction.
struct ProcessorException {
  std::uint32_t code = 0;
  std::uintptr_t instruction = 0;
};

// Exception codes, as the dispatcher knows them.
namespace exception_code {
inline constexpr std::uint32_t datatype_misalignment = 0x80000002;
inline constexpr std::uint32_t breakpoint = 0x80000003;
inline constexpr std::uint32_t single_step = 0x80000004;
inline constexpr std::uint32_t access_violation = 0xC0000005;
inline constexpr std::uint32_t in_page_error = 0xC0000006;
inline constexpr std::uint32_t illegal_instruction = 0xC000001D;
inline constexpr std::uint32_t noncontinuable = 0xC0000025;
inline constexpr std::uint32_t invalid_disposition = 0xC0000026;
inline constexpr std::uint32_t array_bounds_exceeded = 0xC000008C;
inline constexpr std::uint32_t float_denormal_operand = 0xC000008D;
inline constexpr std::uint32_t float_divide_by_zero = 0xC000008E;
inline constexpr std::uint32_t float_inexact_result = 0xC000008F;
inline constexpr std::uint32_t float_invalid_operation = 0xC0000090;
inline constexpr std::uint32_t float_overflow = 0xC0000091;
inline constexpr std::uint32_t float_stack_check = 0xC0000092;
inline constexpr std::uint32_t float_underflow = 0xC0000093;
inline constexpr std::uint32_t integer_divide_by_zero = 0xC0000094;
inline constexpr std::uint32_t integer_overflow = 0xC0000095;
inline constexpr std::uint32_t privileged_instruction = 0xC0000096;
inline constexpr std::uint32_t stack_overflow = 0xC00000FD;
}  // namespace exception_code

enum class ExceptionDisposition { execute_handler, continue_search };

// Reports the exception with its diagnostic, which ends the run; answers
// continue_search at once, reporting nothing, when RTE_IGNORE_EXCEPTIONS is
// true.
ExceptionDisposition dispatch_processor_exception(const ProcessorException& exception);

// Whether a processor exception is being reported: the process is ending
// from a signal handler, and memory is left to the process exit.
bool reporting_processor_exception();

// A subscript left its declared range: raises the array-bounds exception,
// which ends the run with diagnostic 161. When exceptions are ignored, the
// process ends by SIGABRT, unreported.
[[noreturn]] void raise_array_bounds_exceeded();

// Installs the signal handlers that stand for the exception frame around
// the run.
void install_exception_frame();

}  // namespace wavebox::runtime
