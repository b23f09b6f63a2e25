// wavebox's own process entry under a fault plan from the environment, on
// every backend: every call of the platform table can be recorded, and one
// call of one entry can be made to fail in a way of the plan's choosing.
//
//   WAVEBOX_CALL_RECORD=FILE        each call's entry name, handle (0, 1, 2
//                                   for the standard streams; -1 for none),
//                                   the last part of the name of the file
//                                   behind it ("-" for none) and the call
//                                   site (the offsets in the program of the
//                                   three callers above the table), a call a
//                                   line
//   WAVEBOX_FAULT_PLAN=ENTRY:N:KIND the N-th call (from 1) of ENTRY fails:
//                                   KIND an ErrorKind's name (other,
//                                   access_denied, ...), each with the
//                                   backend's own code for it; or "short" (a
//                                   read moves one byte), "cut" (a write
//                                   fails after one byte), "emptied"
//                                   (another program empties the file a
//                                   write reached, right after it),
//                                   "no_memory" (an allocation fails)
#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/platform_table.h"
#include "runtime/startup.h"
#include "sim/driver/driver.h"
#include "sim/numerics/numerics.h"
#include "textio/unit_closing.h"
#include "textio/unit_table.h"

namespace {

using namespace wavebox;
using platform::ErrorKind;
using platform::Handle;
using platform::Outcome;
using platform::PlatformTable;

constexpr std::array kind_names = {
    std::pair{"other", ErrorKind::other},
    std::pair{"not_found", ErrorKind::not_found},
    std::pair{"access_denied", ErrorKind::access_denied},
    std::pair{"not_permitted", ErrorKind::not_permitted},
    std::pair{"too_many_open", ErrorKind::too_many_open},
    std::pair{"bad_name", ErrorKind::bad_name},
    std::pair{"no_device", ErrorKind::no_device},
    std::pair{"locked_by_another_process", ErrorKind::locked_by_another_process},
    std::pair{"broken_pipe", ErrorKind::broken_pipe},
    std::pair{"aborted", ErrorKind::aborted},
};

// The plan: which call of which entry fails, and how. The count is shared
// by the threads (the console-event thread calls the table too).
struct Plan {
  std::string entry;
  long call = 0;
  ErrorKind kind = ErrorKind::none;  // the failure, or none
  bool shorten = false;              // move one byte instead of the count asked
  bool cut = false;                  // fail after one byte of a write
  bool empty_after = false;          // another program empties the file after the call
};
Plan plan;

// What the wrapper of a call does.
enum class Fate { pass, fail, shorten, cut, empty_after };

#if defined(_WIN32)
HANDLE record = INVALID_HANDLE_VALUE;

HANDLE system_handle(Handle handle) {
  const DWORD streams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  if (handle.value >= 0 && handle.value <= 2) return GetStdHandle(streams[handle.value]);
  return reinterpret_cast<HANDLE>(handle.value);
}

// The last part of the name of the file behind a handle, "-" for none.
std::string file_behind(Handle handle) {
  const HANDLE file = system_handle(handle);
  if (handle == platform::no_handle || file == nullptr || file == INVALID_HANDLE_VALUE) return "-";
  char path[MAX_PATH * 2];
  const DWORD length = GetFinalPathNameByHandleA(file, path, sizeof path, 0);
  if (length == 0 || length >= sizeof path) return "-";
  const std::string whole(path, length);
  const std::string last = whole.substr(whole.find_last_of("\\/") + 1);
  return last.empty() || last.find(' ') != std::string::npos ? "-" : last;
}

// The offsets of the three callers above the wrapper, joined by slashes.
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

// Straight to the system: the record is no call of the table.
void put_record(const std::string& line) {
  DWORD done = 0;
  if (!WriteFile(record, line.data(), static_cast<DWORD>(line.size()), &done, nullptr)) {
    ExitProcess(97);
  }
}
bool recording() {
  return record != INVALID_HANDLE_VALUE;
}
void open_record(const char* path) {
  record = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  if (record == INVALID_HANDLE_VALUE) ExitProcess(97);
}
[[noreturn]] void give_up(int status) {
  ExitProcess(static_cast<UINT>(status));
}
// Emptying a file behind the run's back is a Linux case only.
void empty_file_behind(Handle) {}
#else
int record_fd = -1;

// The last part of the name of what the handle's descriptor refers to, "-"
// for nothing.
std::string file_behind(Handle handle) {
  if (handle.value < 0) return "-";
  char link[64];
  char target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", static_cast<int>(handle.value));
  const ssize_t length = ::readlink(link, target, sizeof target - 1);
  if (length <= 0) return "-";
  const std::string whole(target, static_cast<std::size_t>(length));
  const std::string last = whole.substr(whole.find_last_of('/') + 1);
  return last.empty() || last.find(' ') != std::string::npos ? "-" : last;
}

// Where in the program a call was made: the offsets from the program's
// start of the three callers above the wrapper, joined by slashes.
std::string call_site() {
  void* frames[6];
  const int count = ::backtrace(frames, 6);
  std::string site;
  for (int i = 3; i < count; ++i) {
    Dl_info info{};
    const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
    const std::uintptr_t base =
        ::dladdr(frames[i], &info) != 0 ? reinterpret_cast<std::uintptr_t>(info.dli_fbase) : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%s%llx", site.empty() ? "" : "/",
                  static_cast<unsigned long long>(address - base));
    site += text;
  }
  return site.empty() ? "-" : site;
}

// Straight to the system: the record is no call of the table.
void put_record(const std::string& line) {
  if (::write(record_fd, line.data(), line.size()) < 0) _exit(97);
}
bool recording() {
  return record_fd >= 0;
}
void open_record(const char* path) {
  // Far above the numbers the run's own files take.
  const int opened = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  record_fd = opened < 0 ? -1 : ::fcntl(opened, F_DUPFD_CLOEXEC, 200);
  if (opened >= 0) ::close(opened);
  if (record_fd < 0) _exit(97);
}
[[noreturn]] void give_up(int status) {
  _exit(status);
}

// Another program empties the regular file behind the handle, through an
// open of its own.
void empty_file_behind(Handle handle) {
  const int fd = static_cast<int>(handle.value);
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int other = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (other < 0) _exit(98);
  ::close(other);
}
#endif

// Counts a call of `entry` on `handle`, records it and tells its fate. A
// frame of its own, below the wrapper's: the call site is counted from here.
__attribute__((noinline)) Fate fate_of(std::string_view entry, Handle handle,
                                       std::atomic<long>& calls) {
  const long number = ++calls;
  if (recording()) {
    put_record(std::string(entry) + " " + std::to_string(handle.value) + " " + file_behind(handle) +
               " " + call_site() + "\n");
  }
  if (entry != plan.entry || number != plan.call) return Fate::pass;
  if (plan.empty_after) return Fate::empty_after;
  if (plan.cut) return Fate::cut;
  return plan.shorten ? Fate::shorten : Fate::fail;
}

Outcome planned_failure() {
  return {-1, plan.kind, platform::native_code_of(plan.kind)};
}

template <typename Result>
Result failed_result() {
  if constexpr (std::is_pointer_v<Result>) {
    return nullptr;
  } else {
    return planned_failure();
  }
}

// The handle a call is about: its first argument, if that is one.
template <typename First, typename... Rest>
Handle handle_of(First first, Rest...) {
  if constexpr (std::is_same_v<First, Handle>) {
    return first;
  } else {
    return platform::no_handle;
  }
}
inline Handle handle_of() {
  return platform::no_handle;
}

// The wrapper of entry `Member`, named `Name`: the backend's own call
// unless the plan fails this one.
template <const char* Name, auto Member>
struct Wrapper;
template <const char* Name, typename Result, typename... Args,
          Result (*PlatformTable::*Member)(Args...)>
struct Wrapper<Name, Member> {
  static inline std::atomic<long> calls{0};
  __attribute__((noinline)) static Result call(Args... args) {
    if (fate_of(Name, handle_of(args...), calls) == Fate::fail) return failed_result<Result>();
    return (platform::default_table().*Member)(args...);
  }
};

// The reads, which may move one byte of the count asked.
template <const char* Name>
struct Reader {
  static inline std::atomic<long> calls{0};
  __attribute__((noinline)) static Outcome read_some(Handle handle, void* buffer,
                                                     std::size_t count) {
    const Fate fate = fate_of(Name, handle, calls);
    if (fate == Fate::fail) return planned_failure();
    if (fate == Fate::shorten && count > 1) count = 1;
    return platform::default_table().read_some(handle, buffer, count);
  }
  __attribute__((noinline)) static Outcome read_at(Handle handle, long long offset, void* buffer,
                                                   std::size_t count) {
    const Fate fate = fate_of(Name, handle, calls);
    if (fate == Fate::fail) return planned_failure();
    if (fate == Fate::shorten && count > 1) count = 1;
    return platform::default_table().read_at(handle, offset, buffer, count);
  }
};

// The writes: none of the block, one byte of it, or all of it and then
// another program's emptying.
template <const char* Name>
struct Writer {
  static inline std::atomic<long> calls{0};
  __attribute__((noinline)) static Outcome write_all(Handle handle, const void* buffer,
                                                     std::size_t count) {
    const Fate fate = fate_of(Name, handle, calls);
    if (fate == Fate::fail || (fate == Fate::cut && count <= 1)) {
      Outcome failed = planned_failure();
      failed.value = 0;  // nothing reached the file
      return failed;
    }
    if (fate == Fate::cut) {
      const Outcome one = platform::default_table().write_all(handle, buffer, 1);
      Outcome failed = one.ok() ? planned_failure() : one;
      failed.value = one.ok() ? 1 : one.value;
      return failed;
    }
    const Outcome written = platform::default_table().write_all(handle, buffer, count);
    if (fate == Fate::empty_after) empty_file_behind(handle);
    return written;
  }
};

#define NAMED(entry) constexpr char entry##_name[] = #entry;
NAMED(read_some)
NAMED(write_all)
NAMED(read_at)
NAMED(seek_relative)
NAMED(truncate_at_position)
NAMED(take_back)
NAMED(appends)
NAMED(file_size)
NAMED(open_file)
NAMED(lock_connection)
NAMED(close_file)
NAMED(describe)
NAMED(identify_path)
NAMED(same_file)
NAMED(full_path)
NAMED(open_for_append)
NAMED(replace_standard_error)
NAMED(guard_standard_handles)
NAMED(start_thread)
NAMED(allocate)
NAMED(reallocate)
#undef NAMED

#define WRAP(entry) table.entry = Wrapper<entry##_name, &PlatformTable::entry>::call;
// Every entry that can fail goes through its wrapper; release, the exits,
// the waits and the stack walk cannot fail in a way the run must answer.
void wrap_table() {
  PlatformTable& table = platform::live_table();
  table.read_some = Reader<read_some_name>::read_some;
  table.read_at = Reader<read_at_name>::read_at;
  table.write_all = Writer<write_all_name>::write_all;
  WRAP(seek_relative)
  WRAP(truncate_at_position)
  WRAP(take_back)
  WRAP(appends)
  WRAP(file_size)
  WRAP(open_file)
  WRAP(lock_connection)
  WRAP(close_file)
  WRAP(describe)
  WRAP(identify_path)
  WRAP(same_file)
  WRAP(full_path)
  WRAP(open_for_append)
  WRAP(replace_standard_error)
  WRAP(guard_standard_handles)
  WRAP(start_thread)
  WRAP(allocate)
  WRAP(reallocate)
}
#undef WRAP

// Reads ENTRY:N:KIND; a plan that cannot be read ends the probe with 96,
// which no case expects.
void read_plan(const char* text) {
  const std::string_view whole = text;
  const std::size_t first = whole.find(':');
  const std::size_t second = whole.find(':', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) give_up(96);
  plan.entry = whole.substr(0, first);
  plan.call = std::atol(std::string(whole.substr(first + 1, second - first - 1)).c_str());
  const std::string_view kind = whole.substr(second + 1);
  plan.shorten = kind == "short";
  plan.cut = kind == "cut";
  plan.empty_after = kind == "emptied";
  // A cut write fails as a full disk does, and an allocation without
  // memory as any failure: of no kind that decides anything.
  if (plan.cut || kind == "no_memory") plan.kind = ErrorKind::other;
  for (const auto& [name, known] : kind_names) {
    if (kind == name) plan.kind = known;
  }
  const bool known = plan.shorten || plan.empty_after || plan.kind != ErrorKind::none;
  if (plan.call < 1 || !known) give_up(96);
}

}  // namespace

int main() {
  if (const char* path = std::getenv("WAVEBOX_CALL_RECORD")) open_record(path);
  if (const char* text = std::getenv("WAVEBOX_FAULT_PLAN")) read_plan(text);
  wrap_table();
  runtime::start_run_time(textio::close_all_units);
  sim::run_driver(sim::simulation_state());
  return runtime::finish_run_time();
}
