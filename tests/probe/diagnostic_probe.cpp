// A test program on wavebox's run-time: issues diagnostics from a chosen
// call depth, with unknown codes, or with memory the run-time cannot have.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/platform_table.h"
#include "runtime/diagnostics.h"
#include "runtime/exception_context.h"
#include "runtime/startup.h"

namespace {

using namespace wavebox;

// The severe diagnostic at the bottom, called through a pointer: seen as
// one that ends the run, the bottom would make the descent look endless.
void (*volatile bottom)() = [] { runtime::issue_diagnostic(runtime::code::no_memory); };

// Each level is a real frame: the call is not inlined and not a tail call.
__attribute__((noinline)) int descend(int depth) {
  if (depth <= 0) {
    bottom();
    return 0;
  }
  const int below = descend(depth - 1);
  __asm__ volatile("" ::: "memory");
  return below + 1;
}

void say(std::string_view text) {
  platform::write_all(platform::standard_output, text.data(), text.size());
}

// The real walk, reported as one that could find no further frame.
std::size_t lost_walk(void** frames, std::size_t capacity, bool* reached_end) {
  const std::size_t count = platform::default_table().capture_stack(frames, capacity, nullptr);
  if (reached_end != nullptr) *reached_end = false;
  return count > 3 ? 3 : count;
}

void* no_memory(std::size_t) {
  return nullptr;
}
// Everything but the diagnostic block itself.
void* no_block(std::size_t size) {
  return size >= 16384 ? nullptr : platform::default_table().allocate(size);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "no-memory") platform::live_table().allocate = no_memory;
  if (command == "no-block") platform::live_table().allocate = no_block;
  // No units: the probe issues diagnostics alone.
  runtime::start_run_time(nullptr);

  if (command == "depth") {
    descend(argc > 2 ? std::atoi(argv[2]) : 0);
  } else if (command == "unknown") {
    // An unknown error-class code returns; an unknown severe one ends the run.
    runtime::issue_diagnostic(runtime::BareDiagnostic{0x80000999u});
    say("still running\n");
    runtime::issue_diagnostic(runtime::SevereBareDiagnostic{0xC0000999u});
  } else if (command == "error-class") {
    runtime::issue_diagnostic(runtime::code::console_event, "test");
    say("still running\n");
    return runtime::finish_run_time();
  } else if (command == "no-memory" || command == "no-block") {
    runtime::issue_diagnostic(runtime::code::no_memory);
  } else if (command == "lost-walk") {
    platform::live_table().capture_stack = lost_walk;
    runtime::issue_diagnostic(runtime::code::no_memory);
  } else if (command == "no-context") {
    runtime::release_exception_context();
    runtime::issue_diagnostic(runtime::code::no_memory);
  } else if (command == "system-line") {
    runtime::write_system_error_line(std::atoi(argc > 2 ? argv[2] : "0"));
    return runtime::finish_run_time();
  }
  say("unknown probe command\n");
  return 2;
}
