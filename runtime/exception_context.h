// The record of the processor exception being reported, made at start-up;
// the traceback starts from it. Whether one is being reported at all.
#pragma once

#include <cstdint>

namespace wavebox::runtime {

struct ExceptionContext {
  bool holds_exception = false;
  std::uintptr_t fault_address = 0;  // the faulting instruction
};

// Made once at start-up; when it cannot be made the run goes on without it
// and no traceback is ever shown. Returns whether it exists.
bool create_exception_context();
// The context, or nullptr when there is none.
ExceptionContext* exception_context();
// Released by the finish routine.
void release_exception_context();

// A processor exception is being reported: the process is ending from the
// fault handler, and memory is left to the process exit. Set once, by the
// dispatcher.
void begin_reporting_processor_exception();

// Whether the run ends from signal context: a processor exception, or a
// console event taken by a signal handler. Nothing may then be allocated or
// freed: the signal may have struck inside the allocator.
bool ending_in_signal_context();

}  // namespace wavebox::runtime
