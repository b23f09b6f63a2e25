// The Linux backend's own table: plain calls over file descriptors and
// errno, each replaceable so that tests can inject faults or feed input.
// Only the Linux backend and Linux tests see it; the layers above call
// platform.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/errno_kinds.h"
#include "platform/platform.h"

namespace wavebox::platform {

// The descriptor behind a handle: its own number, except standard error's
// once replace_standard_error has put a file in its place.
int descriptor_of(Handle handle);

// The replaceable operations: every call of the layer that can fail in a way
// a test may want to bring about. Each returns a negative value (or nullptr)
// on failure and leaves the cause in errno; the wrappers of platform.h save
// it. Output parameters come last, after every input.
struct Ops {
  long (*read)(int fd, void* buffer, std::size_t count);
  long (*write)(int fd, const void* buffer, std::size_t count);
  int (*open)(const char* path, int flags, unsigned mode);
  int (*close)(int fd);
  long long (*seek)(int fd, long long offset, int whence);
  int (*truncate)(int fd, long long length);
  int (*lock)(int fd, int operation);  // flock
  // An open-file-description lock over the whole file, taken without
  // waiting: shared for reading, else exclusive.
  int (*lock_whole_file)(int fd, bool shared);
  int (*control)(int fd, int command, int argument);  // fcntl with an int argument
  int (*duplicate_onto)(int fd, int target);
  int (*remove)(const char* path);
  // A pipe: ends[0] reads, ends[1] writes.
  int (*make_pipe)(int* ends);
  int (*poll_one)(int fd, short events, int timeout_ms, short* returned);
  int (*fstat_identity)(int fd, FileIdentity* identity, DeviceKind* kind);
  int (*fstat_size)(int fd, long long* size);
  long (*read_at)(int fd, void* buffer, std::size_t count, long long offset);  // pread
  // `fifo` tells a named pipe (followed through links, /dev/stdin included).
  int (*stat_identity)(const char* path, FileIdentity* identity, bool* fifo);
  char* (*current_directory)(char* buffer, std::size_t size);
  void* (*allocate)(std::size_t size);
  void* (*reallocate)(void* block, std::size_t size);
  void (*release)(void* block);
  // Starts a detached thread running `routine(argument)` on a stack of
  // `stack_size` bytes.
  int (*start_detached_thread)(void* (*routine)(void*), void* argument, std::size_t stack_size);
  // Ends the process at once; standard streams are not used by wavebox, so
  // nothing is left to flush.
  void (*exit_process)(int status);
  // Sleeps until another thread ends the process (it may return early, on a
  // signal the process handles: the caller waits again).
  void (*wait_for_exit)();
  // As platform::capture_stack; nullptr: the stack cannot be walked.
  std::size_t (*capture_stack)(void** frames, std::size_t capacity, bool* reached_end);
};

// The table in force. Tests replace entries and put the defaults back with
// reset_ops().
Ops& ops();
const Ops& default_ops();
void reset_ops();

// failure() and last_call_failure(), the Outcome of a failed call, come
// from platform/errno_kinds.h.

}  // namespace wavebox::platform
