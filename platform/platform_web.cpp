// The WebAssembly backend: files and streams through the WASI calls of the
// host (the page's worker, or Node in the tests), which keeps the run's
// folder in memory. One process and one thread: nobody else can hold,
// move or lock a file, and nothing can wait for another thread.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <wasi/api.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/backend.h"
#include "platform/errno_kinds.h"

namespace wavebox::platform::backend {
namespace {

// The descriptor standard error writes to: 2, or the file that
// replace_standard_error put in its place. That file keeps its own number
// (WASI has no dup), so that descriptor 2 stays open behind it, named by
// first_error_stream.
int error_descriptor = STDERR_FILENO;
constexpr Handle first_error_stream{-2};

int descriptor_of(Handle handle) {
  if (handle == standard_error) return error_descriptor;
  if (handle == first_error_stream) return STDERR_FILENO;
  return static_cast<int>(handle.value);
}

DeviceKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return DeviceKind::disk;
  if (S_ISCHR(mode)) return DeviceKind::character;
  if (S_ISBLK(mode)) return DeviceKind::block;
  return DeviceKind::other;
}

}  // namespace

Outcome read_some(Handle handle, void* buffer, std::size_t count) {
  for (;;) {
    const ssize_t got = ::read(descriptor_of(handle), buffer, count);
    if (got >= 0) return {got};
    if (errno != EINTR) return last_call_failure();
  }
}

Outcome write_all(Handle handle, const void* buffer, std::size_t count) {
  const char* next = static_cast<const char*>(buffer);
  std::size_t left = count;
  while (left > 0) {
    const ssize_t put = ::write(descriptor_of(handle), next, left);
    if (put <= 0) {
      if (put < 0 && errno == EINTR) continue;
      // A sink that takes nothing would loop forever.
      Outcome failed = put < 0 ? last_call_failure() : failure(EIO);
      failed.value = static_cast<long long>(count - left);  // what did reach the file
      return failed;
    }
    next += put;
    left -= static_cast<std::size_t>(put);
  }
  return {static_cast<long long>(count)};
}

Outcome seek_relative(Handle handle, long long delta) {
  const off_t at = ::lseek(descriptor_of(handle), delta, SEEK_CUR);
  if (at < 0) return last_call_failure();
  return {at};
}

Outcome truncate_at_position(Handle handle) {
  const int fd = descriptor_of(handle);
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0 || ::ftruncate(fd, at) != 0) return last_call_failure();
  return {at};
}

// As on Linux: the cut at a computed length (fd_filestat_set_size), the
// position only queried before it.
Outcome take_back(Handle handle, long long count) {
  if (count <= 0) return {0};
  const int fd = descriptor_of(handle);
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0) return last_call_failure();
  struct stat info {};
  if (::fstat(fd, &info) != 0) return last_call_failure();
  if (info.st_size != at || count > at) return {0};
  if (::ftruncate(fd, at - count) != 0) return last_call_failure();
  ::lseek(fd, at - count, SEEK_SET);
  return {1};
}

// Asked of WASI itself: wasi-libc's fcntl would bring in the host call that
// sets a descriptor's flags, which no host need offer.
Outcome appends(Handle handle) {
  __wasi_fdstat_t stat{};
  const __wasi_errno_t error =
      __wasi_fd_fdstat_get(static_cast<__wasi_fd_t>(descriptor_of(handle)), &stat);
  if (error != 0) return failure(error);
  return {(stat.fs_flags & __WASI_FDFLAGS_APPEND) != 0 ? 1 : 0};
}

Outcome file_size(Handle handle) {
  struct stat info {};
  if (::fstat(descriptor_of(handle), &info) != 0) return last_call_failure();
  return {info.st_size};
}

Outcome read_at(Handle handle, long long offset, void* buffer, std::size_t count) {
  for (;;) {
    const ssize_t got = ::pread(descriptor_of(handle), buffer, count, offset);
    if (got >= 0) return {got};
    if (errno != EINTR) return last_call_failure();
  }
}

Outcome open_file(const char* path, Disposition disposition, bool read_only, Use) {
  const int flags = (read_only ? O_RDONLY : O_RDWR) | creation_flags(disposition);
  const int fd = ::open(path, flags, 0666);
  if (fd < 0) return last_call_failure();
  if (disposition == Disposition::scratch) ::unlink(path);
  return {fd};
}

// Nobody else can open the run's files.
Outcome lock_connection(Handle) {
  return {};
}

Outcome close_file(Handle handle) {
  if (::close(descriptor_of(handle)) != 0) return last_call_failure();
  return {};
}

Outcome describe(Handle handle, FileIdentity* identity, DeviceKind* kind) {
  struct stat info {};
  if (::fstat(descriptor_of(handle), &info) != 0) return last_call_failure();
  if (identity != nullptr) *identity = {info.st_dev, info.st_ino};
  if (kind != nullptr) *kind = kind_of(info.st_mode);
  return {};
}

Outcome identify_path(const char* path, FileIdentity* identity) {
  struct stat info {};
  if (::stat(path, &info) != 0) return last_call_failure();
  if (identity != nullptr) *identity = {info.st_dev, info.st_ino};
  return {};
}

Outcome full_path(const char* name, std::size_t length, char* out, std::size_t capacity) {
  return full_path_from(name, length, out, capacity, ::getcwd);
}

std::size_t error_text(int native, char* out, std::size_t capacity) {
  return error_line(native, out, capacity, [](int error, char*, std::size_t) -> const char* {
    return std::strerror(error);
  });
}

void* allocate(std::size_t size) {
  return std::malloc(size);
}
void* reallocate(void* block, std::size_t size) {
  return std::realloc(block, size);
}
void release(void* block) {
  std::free(block);
}

// WebAssembly code cannot read its own call stack: no traceback rows.
std::size_t capture_stack(void**, std::size_t, bool* reached_end) {
  if (reached_end != nullptr) *reached_end = false;
  return 0;
}
bool can_capture_stack() {
  return false;
}

void exit_process(int status) {
  // The host sees the whole 32-bit status; a shell on Linux would see its
  // low byte.
  std::_Exit(status);
}

// A trap is how a WebAssembly program ends abnormally; the host reports it.
void abort_process() {
  __builtin_trap();
}

// One thread: no other can be started.
Outcome start_thread(void* (*)(void*), void*, std::size_t) {
  return failure(ENOSYS);
}

// Another thread never ends the run here: console events are delivered
// while the run waits for input and end it before the wait returns.
void wait_for_exit() {
  __builtin_trap();
}

void sleep_milliseconds(int milliseconds) {
  const timespec pause{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  ::nanosleep(&pause, nullptr);
}

void give_up_time_slice() {
  ::sched_yield();
}

// The page's console has no line to hang up.
bool terminal_hung_up(Handle) {
  return false;
}

bool module_of(const void*, char*, std::size_t, std::uintptr_t*) {
  return false;
}

Outcome open_for_append(const char* path) {
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
  if (fd < 0) return last_call_failure();
  return {fd};
}

Outcome replace_standard_error(Handle handle) {
  const int fd = descriptor_of(handle);
  if (fd == error_descriptor) return {STDERR_FILENO};
  // A file put there before is of no further use.
  if (error_descriptor != STDERR_FILENO) ::close(error_descriptor);
  error_descriptor = fd;
  return {STDERR_FILENO};
}

Handle original_standard_error() {
  return error_descriptor != STDERR_FILENO ? first_error_stream : standard_error;
}

// The host always gives the run all three standard streams.
Outcome guard_standard_handles() {
  return {};
}

// No signals exist to end a write.
void ignore_write_signals() {}

}  // namespace wavebox::platform::backend
