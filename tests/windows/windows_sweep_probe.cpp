// wavebox's own process entry on Windows under a fault plan from the
// environment: every call of the Win32 backend's table can be recorded, and
// one call of one entry made to fail with an error of the plan's choosing.
//
//   WAVEBOX_CALL_RECORD=FILE        each call: entry, standard stream (0, 1,
//                                   2, or -1), the file's last name ("-"),
//                                   and the call site (the offsets of the
//                                   three callers above the table), a call
//                                   a line
//   WAVEBOX_FAULT_PLAN=ENTRY:N:KIND the N-th call (from 1) of ENTRY fails:
//                                   KIND a Win32 error name (ERROR_...) or
//                                   "short" (a read or write moves one byte)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/ops_windows.h"
#include "platform/platform.h"
#include "runtime/startup.h"
#include "sim/driver/driver.h"
#include "sim/numerics/numerics.h"
#include "textio/unit_closing.h"
#include "textio/unit_table.h"

namespace {

using namespace wavebox;
using platform::Ops;

constexpr std::array error_names = {
    std::pair{"ERROR_IO_DEVICE", DWORD{ERROR_IO_DEVICE}},
    std::pair{"ERROR_DISK_FULL", DWORD{ERROR_DISK_FULL}},
    std::pair{"ERROR_OPERATION_ABORTED", DWORD{ERROR_OPERATION_ABORTED}},
    std::pair{"ERROR_NO_DATA", DWORD{ERROR_NO_DATA}},
    std::pair{"ERROR_ACCESS_DENIED", DWORD{ERROR_ACCESS_DENIED}},
    std::pair{"ERROR_NOT_ENOUGH_MEMORY", DWORD{ERROR_NOT_ENOUGH_MEMORY}},
    std::pair{"ERROR_INVALID_HANDLE", DWORD{ERROR_INVALID_HANDLE}},
    std::pair{"ERROR_LOCK_VIOLATION", DWORD{ERROR_LOCK_VIOLATION}},
    std::pair{"ERROR_SHARING_VIOLATION", DWORD{ERROR_SHARING_VIOLATION}},
    std::pair{"ERROR_BROKEN_PIPE", DWORD{ERROR_BROKEN_PIPE}},
    std::pair{"ERROR_TOO_MANY_OPEN_FILES", DWORD{ERROR_TOO_MANY_OPEN_FILES}},
    std::pair{"ERROR_INVALID_PARAMETER", DWORD{ERROR_INVALID_PARAMETER}},
    std::pair{"ERROR_NEGATIVE_SEEK", DWORD{ERROR_NEGATIVE_SEEK}},
    std::pair{"ERROR_FILE_NOT_FOUND", DWORD{ERROR_FILE_NOT_FOUND}},
    std::pair{"ERROR_WRITE_PROTECT", DWORD{ERROR_WRITE_PROTECT}},
};

struct Plan {
  std::string entry;
  long call = 0;
  DWORD error = 0;
  bool shorten = false;  // move one byte instead of the count asked
};
Plan plan;
HANDLE record = INVALID_HANDLE_VALUE;

enum class Fate { pass, fail, shorten };

// Which standard stream a handle is (0, 1, 2), else -1.
int standard_number(HANDLE file) {
  if (file == nullptr || file == INVALID_HANDLE_VALUE) return -1;
  const DWORD streams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    if (GetStdHandle(streams[i]) == file) return i;
  }
  return -1;
}

// The last part of the name of the file behind a handle, "-" for none.
std::string file_behind(HANDLE file) {
  if (file == nullptr || file == INVALID_HANDLE_VALUE) return "-";
  char path[MAX_PATH * 2];
  const DWORD length = GetFinalPathNameByHandleA(file, path, sizeof path, 0);
  if (length == 0 || length >= sizeof path) return "-";
  const std::string whole(path, length);
  const std::string last = whole.substr(whole.find_last_of("\\/") + 1);
  return last.empty() || last.find(' ') != std::string::npos ? "-" : last;
}

// Where in the program a call was made: the offsets of the three callers
// above the wrapper (the backend's routine and the two that called it),
// joined by slashes.
std::string call_site() {
  void* frames[3];
  const USHORT count = RtlCaptureStackBackTrace(3, 3, frames, nullptr);
  const auto base = reinterpret_cast<std::uintptr_t>(GetModuleHandleA(nullptr));
  std::string site;
  for (USHORT i = 0; i < count; ++i) {
    char text[32];
    std::snprintf(
        text, sizeof text, "%s%llx", site.empty() ? "" : "/",
        static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(frames[i]) - base));
    site += text;
  }
  return site.empty() ? "-" : site;
}

// Counts a call of `entry` on `file`, records it and tells its fate. A
// frame of its own, below the wrapper's: the call site is counted from here.
__attribute__((noinline)) Fate fate_of(std::string_view entry, HANDLE file,
                                       std::atomic<long>& calls) {
  const long number = ++calls;
  if (record != INVALID_HANDLE_VALUE) {
    const std::string line = std::string(entry) + " " + std::to_string(standard_number(file)) +
                             " " + file_behind(file) + " " + call_site() + "\n";
    DWORD done = 0;
    // Straight to the system: the record is no call of the table.
    if (!WriteFile(record, line.data(), static_cast<DWORD>(line.size()), &done, nullptr)) {
      ExitProcess(97);
    }
  }
  if (entry != plan.entry || number != plan.call) return Fate::pass;
  return plan.shorten ? Fate::shorten : Fate::fail;
}

// What the call of entry `Name` returns when it fails: HANDLE and void*
// are one type, so the allocations are told apart by name.
template <const char* Name, typename Result>
Result failed_result() {
  constexpr std::string_view name = Name;
  if constexpr (std::is_pointer_v<Result> && (name == "allocate" || name == "reallocate")) {
    return nullptr;
  } else if constexpr (std::is_same_v<Result, HANDLE>) {
    return INVALID_HANDLE_VALUE;
  } else {
    // FALSE, and file_type's FILE_TYPE_UNKNOWN with a code set: both 0.
    return Result{};
  }
}

template <typename... Args>
HANDLE handle_of(Args... args) {
  if constexpr (sizeof...(Args) > 0) {
    using First = std::tuple_element_t<0, std::tuple<Args...>>;
    if constexpr (std::is_same_v<First, HANDLE>) return std::get<0>(std::tuple<Args...>(args...));
  }
  return nullptr;
}

// The wrapper of entry `Member`, named `Name`.
template <const char* Name, auto Member>
struct Wrapper;
template <const char* Name, typename Result, typename... Args, Result (*Ops::*Member)(Args...)>
struct Wrapper<Name, Member> {
  static inline std::atomic<long> calls{0};
  __attribute__((noinline)) static Result call(Args... args) {
    const Fate fate = fate_of(Name, handle_of(args...), calls);
    if (fate == Fate::fail) {
      SetLastError(plan.error);
      return failed_result<Name, Result>();
    }
    return (platform::default_ops().*Member)(args...);
  }
};

// The calls that move bytes, where a short count means something.
template <const char* Name, auto Member>
struct MovingWrapper;
template <const char* Name, typename Buffer, typename... Rest,
          BOOL (*Ops::*Member)(HANDLE, Buffer, DWORD, Rest...)>
struct MovingWrapper<Name, Member> {
  static inline std::atomic<long> calls{0};
  __attribute__((noinline)) static BOOL call(HANDLE file, Buffer buffer, DWORD count,
                                             Rest... rest) {
    const Fate fate = fate_of(Name, file, calls);
    if (fate == Fate::fail) {
      SetLastError(plan.error);
      return FALSE;
    }
    if (fate == Fate::shorten && count > 1) count = 1;
    return (platform::default_ops().*Member)(file, buffer, count, rest...);
  }
};

#define NAMED(entry) constexpr char entry##_name[] = #entry;
NAMED(read)
NAMED(write)
NAMED(read_at)
NAMED(seek)
NAMED(end_file)
NAMED(file_size)
NAMED(granted_access)
NAMED(reopen)
NAMED(file_type)
NAMED(file_information)
NAMED(file_information_of_class)
NAMED(create)
NAMED(close)
NAMED(allocate)
NAMED(reallocate)
#undef NAMED

#define WRAP(entry) table.entry = Wrapper<entry##_name, &Ops::entry>::call;
#define WRAP_MOVING(entry) table.entry = MovingWrapper<entry##_name, &Ops::entry>::call;
// Every entry that can fail goes through its wrapper; release and the exit
// cannot fail in a way the run must answer.
void wrap_table() {
  Ops& table = platform::ops();
  WRAP_MOVING(read)
  WRAP_MOVING(write)
  WRAP_MOVING(read_at)
  WRAP(seek)
  WRAP(end_file)
  WRAP(file_size)
  WRAP(granted_access)
  WRAP(reopen)
  WRAP(file_type)
  WRAP(file_information)
  WRAP(file_information_of_class)
  WRAP(create)
  WRAP(close)
  WRAP(allocate)
  WRAP(reallocate)
}
#undef WRAP
#undef WRAP_MOVING

// Reads ENTRY:N:KIND; a plan that cannot be read ends the probe with 96.
void read_plan(const char* text) {
  const std::string_view whole = text;
  const std::size_t first = whole.find(':');
  const std::size_t second = whole.find(':', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) ExitProcess(96);
  plan.entry = whole.substr(0, first);
  plan.call = std::atol(std::string(whole.substr(first + 1, second - first - 1)).c_str());
  const std::string_view kind = whole.substr(second + 1);
  plan.shorten = kind == "short";
  bool known = plan.shorten;
  for (const auto& [name, code] : error_names) {
    if (kind == name) {
      plan.error = code;
      known = true;
    }
  }
  if (plan.call < 1 || !known) ExitProcess(96);
}

}  // namespace

int main() {
  if (const char* path = std::getenv("WAVEBOX_CALL_RECORD")) {
    record = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (record == INVALID_HANDLE_VALUE) ExitProcess(97);
  }
  if (const char* text = std::getenv("WAVEBOX_FAULT_PLAN")) read_plan(text);
  wrap_table();
  runtime::start_run_time(textio::close_all_units);
  sim::run_driver(sim::simulation_state());
  return runtime::finish_run_time();
}
