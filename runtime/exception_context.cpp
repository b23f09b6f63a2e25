// The exception context: one record for the run, from the platform's
// allocator so that its absence can be tested.
#include "runtime/exception_context.h"

#include <atomic>
#include <new>

#include "platform/platform.h"
#include "platform/signals.h"

namespace wavebox::runtime {
namespace {

std::atomic<ExceptionContext*> context{nullptr};
std::atomic<bool> reporting{false};

}  // namespace

bool create_exception_context() {
  if (context.load() != nullptr) return true;
  void* memory = platform::allocate(sizeof(ExceptionContext));
  if (memory == nullptr) return false;
  context.store(new (memory) ExceptionContext{});
  return true;
}

ExceptionContext* exception_context() {
  return context.load();
}

void release_exception_context() {
  if (ExceptionContext* released = context.exchange(nullptr)) platform::release(released);
}

void begin_reporting_processor_exception() {
  reporting.store(true);
}

bool ending_in_signal_context() {
  return reporting.load() || platform::in_console_signal_handler();
}

}  // namespace wavebox::runtime
