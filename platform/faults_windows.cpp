// Processor exceptions on Win32: a vectored handler and the top-level
// filter hand each exception to the run-time on a stack of its own, the
// guarded run that a fault ends early, and the stack walk from a CONTEXT.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/backend.h"
#include "platform/windows_walk.h"

namespace wavebox::platform {
namespace {

FaultHandler fault_handler = nullptr;

// The report runs here, whatever is left of the thread's own stack: a stack
// overflow is reported like any other exception. Reserved once, so the path
// allocates nothing.
constexpr std::size_t report_stack_size = std::size_t{256} * 1024;
alignas(16) char report_stack[report_stack_size];

// The exception being reported, and the thread that reports it (0: none).
std::atomic<DWORD> reporting_thread{0};
EXCEPTION_RECORD saved_record;
CONTEXT saved_context;
FaultRecord pending_fault;

// Space that Windows keeps for the handler after the stack has overflowed:
// enough for the exception dispatch and the switch to the report stack.
constexpr ULONG stack_guarantee = 64 * 1024;

// A guarded routine's way out: a fault inside the routine resumes the
// thread in guard_landing, which jumps back into run_guarded. One guarded
// run at a time, on one thread.
struct Guard {
  void* jump[5];
  volatile bool active;
  volatile DWORD thread;
};
Guard guard;

bool is_processor_exception(DWORD code) {
  using namespace exception_code;
  switch (code) {
    case access_violation:
    case datatype_misalignment:
    case breakpoint:
    case single_step:
    case array_bounds_exceeded:
    case float_denormal_operand:
    case float_divide_by_zero:
    case float_inexact_result:
    case float_invalid_operation:
    case float_overflow:
    case float_stack_check:
    case float_underflow:
    case integer_divide_by_zero:
    case integer_overflow:
    case privileged_instruction:
    case in_page_error:
    case illegal_instruction:
    case noncontinuable_exception:
    case invalid_disposition:
    case stack_overflow:
      return true;
    default:
      return false;
  }
}

std::uintptr_t top_of_report_stack() {
  return (reinterpret_cast<std::uintptr_t>(report_stack) + sizeof report_stack) &
         ~std::uintptr_t{15};
}

// What follows when wavebox leaves an exception alone: the system's own
// handling of an exception nobody handled, then the end with its code.
[[noreturn]] void end_unhandled() {
  SetUnhandledExceptionFilter(nullptr);
  EXCEPTION_POINTERS pointers{&saved_record, &saved_context};
  UnhandledExceptionFilter(&pointers);
  TerminateProcess(GetCurrentProcess(), saved_record.ExceptionCode);
  ExitProcess(saved_record.ExceptionCode);
}

// Entered on the report stack in place of the faulting instruction, in
// ordinary thread context: a fault during the report is a new exception.
[[noreturn]] void report_fault() {
  const FaultAnswer answer =
      fault_handler != nullptr ? fault_handler(pending_fault) : FaultAnswer::continue_search;
  if (answer == FaultAnswer::handled) ExitProcess(saved_record.ExceptionCode);
  end_unhandled();
}

// Resumes the thread in report_fault on the report stack, as if called
// from nowhere: a zero return address ends any walk there.
void enter_report(CONTEXT& context) {
  const std::uintptr_t top = top_of_report_stack();
#if defined(_WIN64)
  // On entry the stack sits 8 bytes off a 16-byte boundary, with the
  // callee's 32-byte home area above the return address.
  const std::uintptr_t entry = top - 56;
  *reinterpret_cast<DWORD64*>(entry) = 0;
  context.Rsp = entry;
  context.Rbp = 0;
  context.Rip = reinterpret_cast<DWORD64>(&report_fault);
#else
  const std::uintptr_t entry = top - 20;
  *reinterpret_cast<DWORD*>(entry) = 0;
  context.Esp = static_cast<DWORD>(entry);
  context.Ebp = 0;
  context.Eip = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(&report_fault));
#endif
  // No single stepping, no alignment check on the way.
  context.EFlags &= ~static_cast<DWORD>(0x40100);
}

LONG take_over(EXCEPTION_POINTERS* pointers) {
  const DWORD me = GetCurrentThreadId();
  DWORD expected = 0;
  if (!reporting_thread.compare_exchange_strong(expected, me)) {
    // A fault while this thread reports one: the system's handling.
    if (expected == me) return EXCEPTION_CONTINUE_SEARCH;
    // Another thread reports, and its report ends the process.
    for (;;) Sleep(INFINITE);
  }
  const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
  saved_record = record;
  saved_context = *pointers->ContextRecord;
  pending_fault = FaultRecord{};
  pending_fault.code = record.ExceptionCode;
  pending_fault.instruction = reinterpret_cast<std::uintptr_t>(record.ExceptionAddress);
  if ((record.ExceptionCode == exception_code::access_violation ||
       record.ExceptionCode == exception_code::in_page_error) &&
      record.NumberParameters >= 2) {
    pending_fault.address = static_cast<std::uintptr_t>(record.ExceptionInformation[1]);
  }
  pending_fault.native_code = static_cast<int>(record.ExceptionCode);
  pending_fault.stack_overflow = record.ExceptionCode == exception_code::stack_overflow;
  enter_report(*pointers->ContextRecord);
  return EXCEPTION_CONTINUE_EXECUTION;
}

[[noreturn]] void guard_landing() {
  __builtin_longjmp(guard.jump, 1);
}

// Sends a fault inside a guarded routine to guard_landing, on the stack
// below the faulting frame, which nothing uses any more.
bool resume_guard(EXCEPTION_POINTERS* pointers) {
  if (!guard.active || guard.thread != GetCurrentThreadId()) return false;
  guard.active = false;
  CONTEXT& context = *pointers->ContextRecord;
#if defined(_WIN64)
  const std::uintptr_t entry = ((context.Rsp - 512) & ~std::uintptr_t{15}) - 8;
  *reinterpret_cast<DWORD64*>(entry) = 0;
  context.Rsp = entry;
  context.Rip = reinterpret_cast<DWORD64>(&guard_landing);
#else
  const std::uintptr_t entry = ((context.Esp - 512) & ~std::uintptr_t{15}) - 4;
  *reinterpret_cast<DWORD*>(entry) = 0;
  context.Esp = static_cast<DWORD>(entry);
  context.Eip = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(&guard_landing));
#endif
  context.EFlags &= ~static_cast<DWORD>(0x40100);
  return true;
}

// Sees each exception first: the processor's own are wavebox's to report.
LONG CALLBACK on_exception(EXCEPTION_POINTERS* pointers) {
  if (resume_guard(pointers)) return EXCEPTION_CONTINUE_EXECUTION;
  if (!is_processor_exception(pointers->ExceptionRecord->ExceptionCode)) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  return take_over(pointers);
}

// Sees what nobody handled: any other code is reported too.
LONG WINAPI on_unhandled(EXCEPTION_POINTERS* pointers) {
  if (resume_guard(pointers)) return EXCEPTION_CONTINUE_EXECUTION;
  return take_over(pointers);
}

#if defined(_WIN64)
// One frame outward by the image's unwind table; a function without an
// entry is a leaf whose return address sits on top of the stack.
bool step_out(CONTEXT& context) {
  DWORD64 image_base = 0;
  PRUNTIME_FUNCTION entry = RtlLookupFunctionEntry(context.Rip, &image_base, nullptr);
  if (entry == nullptr) {
    context.Rip = *reinterpret_cast<const DWORD64*>(context.Rsp);
    context.Rsp += 8;
    return true;
  }
  PVOID handler_data = nullptr;
  DWORD64 establisher = 0;
  RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, context.Rip, entry, &context, &handler_data,
                   &establisher, nullptr);
  return true;
}
std::uintptr_t pc_of(const CONTEXT& context) {
  return static_cast<std::uintptr_t>(context.Rip);
}
std::uintptr_t sp_of(const CONTEXT& context) {
  return static_cast<std::uintptr_t>(context.Rsp);
}
#else
// One frame outward along the frame-pointer chain (the build keeps frame
// pointers); a zero frame pointer is the outermost frame.
bool step_out(CONTEXT& context) {
  const std::uintptr_t frame = context.Ebp;
  if (frame == 0 || frame % 4 != 0) return false;
  const auto* slots = reinterpret_cast<const DWORD*>(frame);
  context.Eip = slots[1];
  context.Ebp = slots[0];
  context.Esp = static_cast<DWORD>(frame + 8);
  return true;
}
std::uintptr_t pc_of(const CONTEXT& context) {
  return context.Eip;
}
std::uintptr_t sp_of(const CONTEXT& context) {
  return context.Esp;
}
#endif

}  // namespace

namespace windows {

const CONTEXT* fault_context_of_this_thread() {
  return reporting_thread.load() == GetCurrentThreadId() ? &saved_context : nullptr;
}

std::size_t walk_from(CONTEXT& context, void** frames, std::size_t capacity, std::size_t skip,
                      bool* reached_end) {
  // The whole reserved stack of this thread, its guard area included.
  ULONG_PTR stack_low = 0;
  ULONG_PTR stack_high = 0;
  GetCurrentThreadStackLimits(&stack_low, &stack_high);
  std::size_t count = 0;
  bool end = false;
  // A walk that goes round in circles is a lost walk, not an endless one.
  for (std::size_t seen = 0; seen < 4096; ++seen) {
    const std::uintptr_t pc = pc_of(context);
    if (pc == 0) {
      end = true;
      break;
    }
    if (seen >= skip) {
      if (count == capacity) break;
      frames[count++] = reinterpret_cast<void*>(pc);
    }
    const std::uintptr_t sp = sp_of(context);
    if (sp < stack_low || sp >= stack_high) {
      // Outside this thread's stack: the report stack's entry, or beyond
      // the outermost frame.
      end = true;
      break;
    }
    if (!step_out(context)) {
      end = true;
      break;
    }
    if (sp_of(context) <= sp) break;  // no progress: lost
  }
  if (reached_end != nullptr) *reached_end = end;
  return count;
}

}  // namespace windows

namespace backend {

void install_fault_handlers(FaultHandler handler) {
  fault_handler = handler;
  // Refused only for more than the stack holds; the report then runs on
  // what the system leaves by default, which may not be enough after an
  // overflow.
  ULONG guarantee = stack_guarantee;
  SetThreadStackGuarantee(&guarantee);
  // Fails only without memory for the registration; the top-level filter
  // then still reports every exception that nothing else handles.
  AddVectoredExceptionHandler(1, on_exception);
  SetUnhandledExceptionFilter(on_unhandled);
}

bool run_guarded(void (*routine)(void*), void* argument) {
  // Register state only, no unwinding: the way back needs nothing that a
  // fault could have left half done.
  if (__builtin_setjmp(guard.jump) != 0) return false;
  guard.thread = GetCurrentThreadId();
  guard.active = true;
  routine(argument);
  guard.active = false;
  return true;
}

}  // namespace backend
}  // namespace wavebox::platform
