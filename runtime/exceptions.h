// Processor exceptions: the dispatcher that turns one into its numbered
// diagnostic, and the exception raised by wavebox's own subscript checks.
#pragma once

#include <cstdint>

namespace wavebox::runtime {

// A processor exception in the platform-neutral form the dispatcher takes:
// the exception code and the faulting instruction. An exception code has the
// layout of a diagnostic code (the class in bits 31-30, the exception's
// number in bits 15-0), and only its low 16 bits choose the diagnostic. The
// codes are named by the platform layer (platform/signals.h) and numbered in
// the exception table (exception_catalogue.cpp).
struct ProcessorException {
  std::uint32_t code = 0;
  std::uintptr_t instruction = 0;
};

enum class ExceptionDisposition { execute_handler, continue_search };

// Reports the exception with its diagnostic, which ends the run; answers
// continue_search at once, reporting nothing, when RTE_IGNORE_EXCEPTIONS is
// true.
ExceptionDisposition dispatch_processor_exception(const ProcessorException& exception);

// A subscript left its declared range: raises the array-bounds exception,
// which ends the run with diagnostic 161. When exceptions are ignored, the
// process ends as the platform ends one whose exception nobody handled,
// unreported.
[[noreturn]] void raise_array_bounds_exceeded();

// Installs the fault handlers, which bring every processor fault of the run
// to the dispatcher.
void install_fault_reporting();

}  // namespace wavebox::runtime
