// Test-only Windows program for the end-to-end tests under wine: asks the
// system for its message texts, reports a child's full exit code, and runs
// wavebox's own dialogue with a console event or a processor exception
// brought about from inside.
//
//   windows_probe message CODE          the system's text for CODE, as is
//   windows_probe exit-code PROGRAM...  runs PROGRAM with this probe's
//                                       standard handles; prints its exit
//                                       code as eight hex digits
//   windows_probe event N               the dialogue; console event N is
//                                       delivered once it waits for input
//   windows_probe append-to-log LOG     the dialogue; another writer appends
//                                       a line to LOG right after the first
//                                       record on standard output
//   windows_probe fault KIND            wavebox's start-up, then the fault
//                                       KIND (null-write, divide-by-zero,
//                                       recursion); prints the faulting
//                                       routine's offset in its module first
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/platform_table.h"
#include "platform/windows_walk.h"
#include "runtime/startup.h"
#include "sim/driver/driver.h"
#include "sim/numerics/numerics.h"
#include "textio/unit_closing.h"
#include "textio/unit_table.h"

namespace {

using namespace wavebox;

void say(std::string_view text) {
  platform::write_all(platform::standard_output, text.data(), text.size());
}

int message(DWORD code) {
  char text[1024];
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, text, sizeof text, nullptr);
  say(std::string_view(text, length));
  return length == 0 ? 1 : 0;
}

int exit_code_of(int argc, char** argv) {
  // The command line as the child's own C run-time will split it again:
  // quoted, since test folders hold no quotes.
  std::string command;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) command += ' ';
    command += '"';
    command += argv[i];
    command += '"';
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    std::fprintf(stderr, "cannot start %s: %lu\n", argv[0], GetLastError());
    return 1;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  char line[16];
  std::snprintf(line, sizeof line, "%08lX\n", static_cast<unsigned long>(code));
  std::fputs(line, stdout);
  return 0;
}

// Set once the dialogue starts to read its input.
HANDLE reading = nullptr;

platform::Outcome read_noting_it(platform::Handle handle, void* buffer, std::size_t count) {
  SetEvent(reading);
  return platform::default_table().read_some(handle, buffer, count);
}

// Delivers the console event the way the system does: on a new thread of
// its own, once the dialogue has started to wait for input.
DWORD WINAPI deliver_event(void* event) {
  WaitForSingleObject(reading, INFINITE);
  platform::windows::console_control_routine(
      static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(event)));
  return 0;
}

int dialogue_with_event(DWORD event) {
  reading = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (reading == nullptr) return 1;
  runtime::start_run_time(textio::close_all_units);
  platform::live_table().read_some = read_noting_it;
  const HANDLE thread = CreateThread(nullptr, 0, deliver_event,
                                     reinterpret_cast<void*>(std::uintptr_t{event}), 0, nullptr);
  if (thread == nullptr) return 1;
  CloseHandle(thread);
  sim::run_driver(sim::simulation_state());
  return runtime::finish_run_time();
}

// Another program appends a line to the log on standard output right after
// the run's first record reached it, through a handle of its own.
const char* shared_log = nullptr;
bool appended = false;
platform::Outcome appending_write(platform::Handle handle, const void* buffer, std::size_t count) {
  const platform::Outcome put = platform::default_table().write_all(handle, buffer, count);
  if (!appended && handle == platform::standard_output) {
    appended = true;
    const HANDLE other =
        CreateFileA(shared_log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    if (other == INVALID_HANDLE_VALUE ||
        !WriteFile(other, "another program's line\n", 23, &written, nullptr) || written != 23) {
      ExitProcess(92);
    }
    CloseHandle(other);
  }
  return put;
}

int dialogue_beside_another_writer(const char* log) {
  shared_log = log;
  runtime::start_run_time(textio::close_all_units);
  platform::live_table().write_all = appending_write;
  sim::run_driver(sim::simulation_state());
  return runtime::finish_run_time();
}

// Announces where the faulting routine lies in its module, so that the test
// can find the first traceback row there.
void announce(const void* routine) {
  char module[MAX_PATH];
  std::uintptr_t base = 0;
  platform::module_of(routine, module, sizeof module, &base);
  char line[16];
  std::snprintf(line, sizeof line, "%08lX\n",
                static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(routine) - base));
  say(line);
}

int* volatile nowhere = nullptr;
volatile int zero = 0;

__attribute__((noinline)) void write_through_null() {
  *nowhere = 1;
}

__attribute__((noinline)) int divide_by_zero() {
  return 7 / zero;
}

__attribute__((noinline)) int descend(int depth) {
  volatile char block[4096];
  block[0] = static_cast<char>(depth);
  return depth < 0 ? 0 : descend(depth + 1) + block[0];  // never ends but by the fault
}

int fault(std::string_view kind) {
  runtime::start_run_time(textio::close_all_units);
  if (kind == "null-write") {
    announce(reinterpret_cast<const void*>(&write_through_null));
    write_through_null();
  } else if (kind == "divide-by-zero") {
    announce(reinterpret_cast<const void*>(&divide_by_zero));
    return divide_by_zero();
  } else if (kind == "recursion") {
    announce(reinterpret_cast<const void*>(&descend));
    return descend(0);
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  const std::string_view command = argc > 2 ? argv[1] : "";
  if (command == "message") return message(std::strtoul(argv[2], nullptr, 10));
  if (command == "exit-code") return exit_code_of(argc - 2, argv + 2);
  if (command == "event") return dialogue_with_event(std::strtoul(argv[2], nullptr, 10));
  if (command == "fault") return fault(argv[2]);
  if (command == "append-to-log") return dialogue_beside_another_writer(argv[2]);
  std::fputs(
      "usage: windows_probe message CODE | exit-code PROGRAM... | event N | fault KIND | "
      "append-to-log LOG\n",
      stderr);
  return 2;
}
