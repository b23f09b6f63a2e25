// The processor-exception dispatcher: faults and wavebox's own checks
// become numbered diagnostics, reported with a traceback from the faulting
// instruction. It stands above the diagnostics, which it issues.
#include "runtime/exceptions.h"

#include "platform/platform.h"
#include "platform/signals.h"
#include "runtime/diagnostics.h"
#include "runtime/environment.h"
#include "runtime/exception_catalogue.h"
#include "runtime/exception_context.h"
#include "runtime/traceback.h"

namespace wavebox::runtime {
namespace {

platform::FaultAnswer on_processor_fault(const platform::FaultRecord& fault) {
  const ExceptionDisposition answer = dispatch_processor_exception({fault.code, fault.instruction});
  return answer == ExceptionDisposition::continue_search ? platform::FaultAnswer::continue_search
                                                         : platform::FaultAnswer::handled;
}

}  // namespace

ExceptionDisposition dispatch_processor_exception(const ProcessorException& exception) {
  if (env_flag("RTE_IGNORE_EXCEPTIONS")) return ExceptionDisposition::continue_search;
  begin_reporting_processor_exception();
  if (ExceptionContext* context = exception_context()) {
    context->holds_exception = true;
    context->fault_address = exception.instruction;
  }
  const ExceptionDiagnostic reported = diagnostic_of_exception(exception.code);
  // Either diagnostic ends the run.
  const std::uint32_t code = severe_code(reported.number);
  if (!reported.shows_code) issue_diagnostic(SevereBareDiagnostic::made_severe(code));
  issue_diagnostic(SevereDiagnostic<Shape::exception_code>::made_severe(code),
                   static_cast<std::uint16_t>(exception.code & 0xFFFFu));
}

__attribute__((noinline)) void raise_array_bounds_exceeded() {
  // The faulting instruction is the check's call here. WebAssembly code has
  // no addresses a program can read: there it is 0, no address.
#if defined(__wasm__)
  const std::uintptr_t instruction = 0;
#else
  const auto instruction = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
#endif
  dispatch_processor_exception({platform::exception_code::array_bounds_exceeded, instruction});
  // Ignored: what follows is the platform's default end of a process that
  // did not handle its exception.
  platform::abort_process();
}

void install_fault_reporting() {
  platform::install_fault_handlers(on_processor_fault);
}

}  // namespace wavebox::runtime
