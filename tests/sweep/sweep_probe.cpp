// wavebox's own process entry under a fault plan from the environment: every
// call of the Linux platform table can be recorded, and one call of one
// entry can be made to fail with an error of the plan's choosing.
//
//   WAVEBOX_CALL_RECORD=FILE        each call's entry name, descriptor (-1
//                                   for none), the name of the file behind
//                                   it ("-" for none) and the call site (the
//                                   offsets in the program of the three
//                                   callers above the table), a call a line
//   WAVEBOX_FAULT_PLAN=ENTRY:N:KIND the N-th call (from 1) of ENTRY fails:
//                                   KIND an errno name (EIO, ENOSPC, ...) or
//                                   "short" (a read or write moves one byte),
//                                   "emptied" (another program empties the
//                                   file a write reached, right after it)
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "platform/ops_linux.h"
#include "runtime/startup.h"
#include "sim/driver/driver.h"
#include "sim/numerics/numerics.h"
#include "textio/unit_closing.h"
#include "textio/unit_table.h"

namespace {

using namespace wavebox;
using platform::Ops;

constexpr std::array error_names = {
    std::pair{"EIO", EIO},       std::pair{"ENOSPC", ENOSPC},       std::pair{"EINTR", EINTR},
    std::pair{"EAGAIN", EAGAIN}, std::pair{"EACCES", EACCES},       std::pair{"EPERM", EPERM},
    std::pair{"ENOMEM", ENOMEM}, std::pair{"EBADF", EBADF},         std::pair{"EMFILE", EMFILE},
    std::pair{"ENFILE", ENFILE}, std::pair{"EPIPE", EPIPE},         std::pair{"EFBIG", EFBIG},
    std::pair{"EINVAL", EINVAL}, std::pair{"ESPIPE", ESPIPE},       std::pair{"ENOLCK", ENOLCK},
    std::pair{"EBUSY", EBUSY},   std::pair{"EROFS", EROFS},         std::pair{"ENOENT", ENOENT},
    std::pair{"ERANGE", ERANGE}, std::pair{"EOVERFLOW", EOVERFLOW},
};

// The plan: which call of which entry fails, and how. The count is shared
// by the threads (the console-event thread calls the table too).
struct Plan {
  std::string entry;
  long call = 0;
  int error = 0;             // errno to leave, or 0
  bool shorten = false;      // move one byte instead of the count asked
  bool empty_after = false;  // another program empties the file after the call
};
Plan plan;
int record_fd = -1;

// What the wrapper of a call does.
enum class Fate { pass, fail, shorten, empty_after };

// The last part of the name of what `fd` refers to, "-" for nothing.
std::string file_behind(int fd) {
  if (fd < 0) return "-";
  char link[64];
  char target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = ::readlink(link, target, sizeof target - 1);
  if (length <= 0) return "-";
  const std::string whole(target, static_cast<std::size_t>(length));
  const std::string last = whole.substr(whole.find_last_of('/') + 1);
  return last.empty() || last.find(' ') != std::string::npos ? "-" : last;
}

// Where in the program a call was made: the offsets from the program's
// start of the three callers above the wrapper (the backend's routine and
// the two that called it), joined by slashes.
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

// Counts a call of `entry` on descriptor `fd`, records it and tells its
// fate. A frame of its own, below the wrapper's: the call site is counted
// from here.
__attribute__((noinline)) Fate fate_of(std::string_view entry, int fd, std::atomic<long>& calls) {
  const long number = ++calls;
  if (record_fd >= 0) {
    const std::string line = std::string(entry) + " " + std::to_string(fd) + " " + file_behind(fd) +
                             " " + call_site() + "\n";
    // Straight to the system: the record is no call of the table.
    if (::write(record_fd, line.data(), line.size()) < 0) _exit(97);
  }
  if (entry != plan.entry || number != plan.call) return Fate::pass;
  if (plan.empty_after) return Fate::empty_after;
  return plan.shorten ? Fate::shorten : Fate::fail;
}

template <typename Result>
Result failed_result() {
  if constexpr (std::is_pointer_v<Result>) {
    return nullptr;
  } else {
    return static_cast<Result>(-1);
  }
}

// The wrapper of entry `Member`, named `Name`: the default call unless the
// plan fails this one.
// The descriptor a call is about: its first argument, if that is one.
template <typename... Args>
int descriptor(Args... args) {
  if constexpr (sizeof...(Args) > 0) {
    const auto first = std::get<0>(std::tuple<Args...>(args...));
    if constexpr (std::is_same_v<decltype(first), const int>) return first;
  }
  return -1;
}

template <const char* Name, auto Member>
struct Wrapper;
template <const char* Name, typename Result, typename... Args, Result (*Ops::*Member)(Args...)>
struct Wrapper<Name, Member> {
  static inline std::atomic<long> calls{0};
  __attribute__((noinline)) static Result call(Args... args) {
    const Fate fate = fate_of(Name, descriptor(args...), calls);
    if (fate == Fate::fail) {
      errno = plan.error;
      if constexpr (!std::is_void_v<Result>) return failed_result<Result>();
    }
    if constexpr (std::is_void_v<Result>) {
      (platform::default_ops().*Member)(args...);
    } else {
      return (platform::default_ops().*Member)(args...);
    }
  }
};

// Another program empties the regular file behind `fd`, through an open of
// its own.
void empty_file_behind(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int other = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (other < 0) _exit(98);
  ::close(other);
}

// The calls that move bytes, where a short count means something: one
// byte moves, if more were asked.
template <const char* Name, auto Member>
struct MovingWrapper;
template <const char* Name, typename Buffer, typename... Rest,
          long (*Ops::*Member)(int, Buffer, std::size_t, Rest...)>
struct MovingWrapper<Name, Member> {
  static inline std::atomic<long> calls{0};
  __attribute__((noinline)) static long call(int fd, Buffer buffer, std::size_t count,
                                             Rest... rest) {
    const Fate fate = fate_of(Name, fd, calls);
    if (fate == Fate::fail) {
      errno = plan.error;
      return -1;
    }
    if (fate == Fate::shorten && count > 1) count = 1;
    const long moved = (platform::default_ops().*Member)(fd, buffer, count, rest...);
    if (fate == Fate::empty_after) empty_file_behind(fd);
    return moved;
  }
};

#define NAMED(entry) constexpr char entry##_name[] = #entry;
NAMED(read)
NAMED(write)
NAMED(open)
NAMED(close)
NAMED(seek)
NAMED(truncate)
NAMED(lock)
NAMED(lock_whole_file)
NAMED(control)
NAMED(duplicate_onto)
NAMED(remove)
NAMED(make_pipe)
NAMED(poll_one)
NAMED(fstat_identity)
NAMED(fstat_size)
NAMED(read_at)
NAMED(stat_identity)
NAMED(current_directory)
NAMED(allocate)
NAMED(reallocate)
NAMED(start_detached_thread)
#undef NAMED

#define WRAP(entry) table.entry = Wrapper<entry##_name, &Ops::entry>::call;
#define WRAP_MOVING(entry) table.entry = MovingWrapper<entry##_name, &Ops::entry>::call;
// Every entry that can fail goes through its wrapper; release, the exits
// and the stack walk cannot fail in a way the run must answer.
void wrap_table() {
  Ops& table = platform::ops();
  WRAP_MOVING(read)
  WRAP_MOVING(write)
  WRAP_MOVING(read_at)
  WRAP(open)
  WRAP(close)
  WRAP(seek)
  WRAP(truncate)
  WRAP(lock)
  WRAP(lock_whole_file)
  WRAP(control)
  WRAP(duplicate_onto)
  WRAP(remove)
  WRAP(make_pipe)
  WRAP(poll_one)
  WRAP(fstat_identity)
  WRAP(fstat_size)
  WRAP(stat_identity)
  WRAP(current_directory)
  WRAP(allocate)
  WRAP(reallocate)
  WRAP(start_detached_thread)
}
#undef WRAP
#undef WRAP_MOVING

int error_named(std::string_view name) {
  for (const auto& [known, number] : error_names) {
    if (name == known) return number;
  }
  return -1;
}

// Reads ENTRY:N:KIND; a plan that cannot be read ends the probe with 96,
// which no case expects.
void read_plan(const char* text) {
  const std::string_view whole = text;
  const std::size_t first = whole.find(':');
  const std::size_t second = whole.find(':', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) _exit(96);
  plan.entry = whole.substr(0, first);
  plan.call = std::atol(std::string(whole.substr(first + 1, second - first - 1)).c_str());
  const std::string_view kind = whole.substr(second + 1);
  plan.shorten = kind == "short";
  plan.empty_after = kind == "emptied";
  plan.error = plan.shorten || plan.empty_after ? 0 : error_named(kind);
  if (plan.call < 1 || plan.error < 0) _exit(96);
}

}  // namespace

int main() {
  if (const char* record = std::getenv("WAVEBOX_CALL_RECORD")) {
    // Far above the numbers the run's own files take.
    const int opened = ::open(record, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    record_fd = opened < 0 ? -1 : ::fcntl(opened, F_DUPFD_CLOEXEC, 200);
    if (opened >= 0) ::close(opened);
    if (record_fd < 0) _exit(97);
  }
  if (const char* text = std::getenv("WAVEBOX_FAULT_PLAN")) read_plan(text);
  wrap_table();
  runtime::start_run_time(textio::close_all_units);
  sim::run_driver(sim::simulation_state());
  return runtime::finish_run_time();
}
