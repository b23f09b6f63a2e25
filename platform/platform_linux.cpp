// The Linux backend's entries of the platform table, over file descriptors
// and errno: each saves errno where a system call fails and sorts it into the
// kinds that decide a diagnostic. The system calls that can fail go through
// a table of their own below, the backend's alone.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/backend.h"
#include "platform/errno_kinds.h"

namespace wavebox::platform::backend {
namespace {

// The descriptor standard error writes to: 2, or the file that
// replace_standard_error put in its place. That file keeps the number it was
// opened on and descriptor 2 stays open behind it, named by
// first_error_stream: neither needs a duplicate, which with every descriptor
// taken could not be had. Read by whichever thread shows a message.
std::atomic<int> error_descriptor{STDERR_FILENO};
constexpr Handle first_error_stream{-2};

// The descriptor behind a handle: its own number, except standard error's
// once replace_standard_error has put a file in its place.
int descriptor_of(Handle handle) {
  if (handle == standard_error) return error_descriptor.load();
  if (handle == first_error_stream) return STDERR_FILENO;
  return static_cast<int>(handle.value);
}

// The system calls beneath the entries, each of which can fail: a negative
// value (or nullptr) on failure, the cause left in errno, which the entries
// sort into kinds. Output parameters come last, after every input.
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
};

long sys_read(int fd, void* buffer, std::size_t count) {
  return ::read(fd, buffer, count);
}
long sys_write(int fd, const void* buffer, std::size_t count) {
  return ::write(fd, buffer, count);
}
int sys_open(const char* path, int flags, unsigned mode) {
  return ::open(path, flags, static_cast<mode_t>(mode));
}
int sys_close(int fd) {
  return ::close(fd);
}
long long sys_seek(int fd, long long offset, int whence) {
  return ::lseek(fd, offset, whence);
}
int sys_truncate(int fd, long long length) {
  return ::ftruncate(fd, length);
}
int sys_lock(int fd, int operation) {
  return ::flock(fd, operation);
}
int sys_lock_whole_file(int fd, bool shared) {
  struct flock whole {};
  whole.l_type = shared ? F_RDLCK : F_WRLCK;
  whole.l_whence = SEEK_SET;  // from the start, length 0: to any end
  return ::fcntl(fd, F_OFD_SETLK, &whole);
}
int sys_control(int fd, int command, int argument) {
  return ::fcntl(fd, command, argument);
}
int sys_duplicate_onto(int fd, int target) {
  return ::dup2(fd, target);
}
int sys_remove(const char* path) {
  return ::unlink(path);
}
int sys_make_pipe(int* ends) {
  return ::pipe(ends);
}
int sys_poll_one(int fd, short events, int timeout_ms, short* returned) {
  pollfd one{fd, events, 0};
  const int ready = ::poll(&one, 1, timeout_ms);
  *returned = one.revents;
  return ready;
}

DeviceKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return DeviceKind::disk;
  if (S_ISCHR(mode)) return DeviceKind::character;
  if (S_ISBLK(mode)) return DeviceKind::block;
  return DeviceKind::other;
}

int sys_fstat_identity(int fd, FileIdentity* identity, DeviceKind* kind) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return -1;
  if (identity != nullptr) *identity = {info.st_dev, info.st_ino};
  if (kind != nullptr) *kind = kind_of(info.st_mode);
  return 0;
}
int sys_fstat_size(int fd, long long* size) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return -1;
  *size = info.st_size;
  return 0;
}
long sys_read_at(int fd, void* buffer, std::size_t count, long long offset) {
  return ::pread(fd, buffer, count, offset);
}
int sys_stat_identity(const char* path, FileIdentity* identity, bool* fifo) {
  struct stat info {};
  if (::stat(path, &info) != 0) return -1;
  if (identity != nullptr) *identity = {info.st_dev, info.st_ino};
  if (fifo != nullptr) *fifo = S_ISFIFO(info.st_mode);
  return 0;
}
char* sys_current_directory(char* buffer, std::size_t size) {
  return ::getcwd(buffer, size);
}
void* sys_allocate(std::size_t size) {
  return std::malloc(size);
}
void* sys_reallocate(void* block, std::size_t size) {
  return std::realloc(block, size);
}
void sys_release(void* block) {
  std::free(block);
}
// pthread reports its error as its result; the table's convention is errno.
int sys_start_detached_thread(void* (*routine)(void*), void* argument, std::size_t stack_size) {
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error == 0) {
    // Refused only below the system's minimum stack, which callers stay above.
    pthread_attr_setstacksize(&attributes, stack_size);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    error = pthread_create(&thread, &attributes, routine, argument);
    pthread_attr_destroy(&attributes);
  }
  if (error == 0) return 0;
  errno = error;
  return -1;
}
void sys_exit_process(int status) {
  ::_exit(status);
}
void sys_wait_for_exit() {
  ::pause();
}

struct StackCollector {
  void** frames;
  std::size_t capacity;
  std::size_t count;
  int frames_to_skip;
};

_Unwind_Reason_Code collect_frame(_Unwind_Context* context, void* data) {
  auto& collector = *static_cast<StackCollector*>(data);
  if (collector.frames_to_skip > 0) {  // the walk's own frames
    --collector.frames_to_skip;
    return _URC_NO_REASON;
  }
  const _Unwind_Ptr address = _Unwind_GetIP(context);
  // Past the outermost frame the unwinder reports address 0: no frame.
  if (address == 0) return _URC_NO_REASON;
  if (collector.count == collector.capacity) return _URC_NORMAL_STOP;
  collector.frames[collector.count++] = reinterpret_cast<void*>(address);
  return _URC_NO_REASON;
}

constexpr Ops linux_ops = {
    .read = sys_read,
    .write = sys_write,
    .open = sys_open,
    .close = sys_close,
    .seek = sys_seek,
    .truncate = sys_truncate,
    .lock = sys_lock,
    .lock_whole_file = sys_lock_whole_file,
    .control = sys_control,
    .duplicate_onto = sys_duplicate_onto,
    .remove = sys_remove,
    .make_pipe = sys_make_pipe,
    .poll_one = sys_poll_one,
    .fstat_identity = sys_fstat_identity,
    .fstat_size = sys_fstat_size,
    .read_at = sys_read_at,
    .stat_identity = sys_stat_identity,
    .current_directory = sys_current_directory,
    .allocate = sys_allocate,
    .reallocate = sys_reallocate,
    .release = sys_release,
    .start_detached_thread = sys_start_detached_thread,
    .exit_process = sys_exit_process,
    .wait_for_exit = sys_wait_for_exit,
};

constexpr const Ops& sys = linux_ops;

// Opened without waiting, the descriptor goes back to ordinary waiting
// reads and writes. Closes it when that fails.
Outcome waiting_again(int fd) {
  const int flags = sys.control(fd, F_GETFL, 0);
  if (flags < 0 || sys.control(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    const Outcome failed = last_call_failure();
    sys.close(fd);
    return failed;
  }
  return {fd};
}

// Makes `fd` refer to what `holder` refers to; `holder` is closed unless it
// is `fd` itself.
Outcome hold_with(int fd, int holder) {
  if (holder == fd) return {fd};
  const Outcome held = sys.duplicate_onto(holder, fd) == fd ? Outcome{fd} : last_call_failure();
  sys.close(holder);
  return held;
}

// What holds each standard descriptor that was closed at start (see
// guard_standard_handles), by its file's identity.
struct Guard {
  bool held = false;
  FileIdentity identity;
};
Guard standard_guards[3];

void remember_guard(int fd) {
  Guard& guard = standard_guards[fd];
  guard.held = sys.fstat_identity(fd, &guard.identity, nullptr) == 0;
}

// A name that leads to a guard (/dev/stdin while standard input was closed
// at start) names no file: the stream it would reach is not there.
Outcome unless_a_guard(int fd) {
  FileIdentity identity;
  for (const Guard& guard : standard_guards) {
    if (guard.held && sys.fstat_identity(fd, &identity, nullptr) == 0 &&
        identity == guard.identity) {
      sys.close(fd);
      return failure(ENOENT);
    }
  }
  return {fd};
}

Outcome hold_with_null_device(int fd) {
  const int null = sys.open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY, 0);
  if (null < 0) return last_call_failure();
  return hold_with(fd, null);
}

// For a root without /dev (a bare container, a chroot): the write end of a
// pipe cannot be read, its read end cannot be written.
Outcome hold_with_pipe_end(int fd) {
  int ends[2];
  if (sys.make_pipe(ends) != 0) return last_call_failure();
  const int holder = fd == STDIN_FILENO ? ends[1] : ends[0];
  const int unused = fd == STDIN_FILENO ? ends[0] : ends[1];
  // An unused end that took `fd` itself is closed by the hold.
  if (unused != fd) sys.close(unused);
  return hold_with(fd, holder);
}

// A descriptor inherited in non-blocking mode (a terminal that an earlier
// program left so, a non-blocking pipe) answers "try again" where a
// blocking one would wait: wait for it here instead, without changing a
// mode that other processes share. False, with errno set, when even the
// wait fails.
bool try_again_after_waiting(int fd, short events) {
  if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
  short returned = 0;
  for (;;) {
    if (sys.poll_one(fd, events, -1, &returned) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

Outcome read_some(Handle handle, void* buffer, std::size_t count) {
  const int fd = descriptor_of(handle);
  for (;;) {
    const long got = sys.read(fd, buffer, count);
    if (got >= 0) return {got};
    if (errno == EINTR || try_again_after_waiting(fd, POLLIN)) continue;
    return last_call_failure();
  }
}

Outcome write_all(Handle handle, const void* buffer, std::size_t count) {
  const int fd = descriptor_of(handle);
  const char* next = static_cast<const char*>(buffer);
  std::size_t left = count;
  while (left > 0) {
    const long put = sys.write(fd, next, left);
    if (put < 0) {
      if (errno == EINTR || try_again_after_waiting(fd, POLLOUT)) continue;
      Outcome failed = last_call_failure();
      failed.value = static_cast<long long>(count - left);  // what did reach the file
      return failed;
    }
    if (put == 0) {  // a sink that takes nothing would loop forever
      Outcome failed = failure(EIO);
      failed.value = static_cast<long long>(count - left);
      return failed;
    }
    next += put;
    left -= static_cast<std::size_t>(put);
  }
  return {static_cast<long long>(count)};
}

Outcome seek_relative(Handle handle, long long delta) {
  const long long at = sys.seek(descriptor_of(handle), delta, SEEK_CUR);
  if (at < 0) return last_call_failure();
  return {at};
}

Outcome truncate_at_position(Handle handle) {
  const int fd = descriptor_of(handle);
  const long long at = sys.seek(fd, 0, SEEK_CUR);
  if (at < 0) return last_call_failure();
  if (sys.truncate(fd, at) != 0) return last_call_failure();
  return {at};
}

// The cut is made at a length computed from the position, not by moving the
// position first: a failure leaves both the file and the position as they
// were. Another writer's append between the look and the cut is not seen;
// its bytes would then be cut with the taken-back ones, a window of two
// calls instead of one of the whole write.
Outcome take_back(Handle handle, long long count) {
  if (count <= 0) return {0};
  const int fd = descriptor_of(handle);
  const long long at = sys.seek(fd, 0, SEEK_CUR);
  if (at < 0) return last_call_failure();
  long long size = 0;
  if (sys.fstat_size(fd, &size) != 0) return last_call_failure();
  if (size != at || count > at) return {0};
  if (sys.truncate(fd, at - count) != 0) return last_call_failure();
  // The file already holds what it should; a position left beyond its end
  // matters only to a later write, which the caller does not make.
  sys.seek(fd, at - count, SEEK_SET);
  return {1};
}

Outcome appends(Handle handle) {
  const int flags = sys.control(descriptor_of(handle), F_GETFL, 0);
  if (flags < 0) return last_call_failure();
  return {(flags & O_APPEND) != 0 ? 1 : 0};
}

Outcome file_size(Handle handle) {
  long long size = 0;
  if (sys.fstat_size(descriptor_of(handle), &size) != 0) return last_call_failure();
  return {size};
}

Outcome read_at(Handle handle, long long offset, void* buffer, std::size_t count) {
  const int fd = descriptor_of(handle);
  for (;;) {
    const long got = sys.read_at(fd, buffer, count, offset);
    if (got >= 0) return {got};
    if (errno != EINTR) return last_call_failure();
  }
}

Outcome open_file(const char* path, Disposition disposition, bool read_only, Use use) {
  int flags = (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC | creation_flags(disposition);
  bool fifo = false;
  if (sys.stat_identity(path, nullptr, &fifo) == 0 && fifo) {
    // Read-write would make wavebox a writer of its own input, which then
    // never ends; and no write end may wait for a reader.
    flags &= ~(O_RDWR | O_RDONLY);
    flags |= use == Use::read ? O_RDONLY : O_WRONLY | O_NONBLOCK;
  } else {
    // Should a pipe take the name's place after the look, still no waiting.
    flags |= O_NONBLOCK;
  }
  const int fd = sys.open(path, flags, 0666);
  if (fd < 0) return last_call_failure();
  const Outcome opened = unless_a_guard(fd);
  if (!opened.ok()) return opened;
  // A scratch file has no name once it is open, so it vanishes when closed.
  if (disposition == Disposition::scratch) sys.remove(path);
  if ((flags & O_NONBLOCK) == 0) return {fd};
  return waiting_again(fd);
}

// Other programs lock a file in one of two ways that do not see each other:
// flock, and the record locks of fcntl (POSIX and open-file-description
// locks, which do see each other). The connection takes both, so that a
// holder of either kind refuses it.
Outcome lock_connection(Handle handle) {
  const int fd = descriptor_of(handle);
  const int flags = sys.control(fd, F_GETFL, 0);
  if (flags < 0) return last_call_failure();
  const bool shared = (flags & O_ACCMODE) == O_RDONLY;
  if (sys.lock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return failure(locked_elsewhere);
    return last_call_failure();
  }
  if (sys.lock_whole_file(fd, shared) != 0) {
    if (errno == EAGAIN || errno == EACCES) return failure(locked_elsewhere);
    // A file system that keeps no record locks leaves the flock alone to
    // guard the file, as before.
    if (errno != ENOLCK && errno != EINVAL && errno != EOPNOTSUPP && errno != ENOSYS) {
      return last_call_failure();
    }
  }
  return {};
}

Outcome close_file(Handle handle) {
  if (sys.close(descriptor_of(handle)) != 0) return last_call_failure();
  return {};
}

Outcome describe(Handle handle, FileIdentity* identity, DeviceKind* kind) {
  if (sys.fstat_identity(descriptor_of(handle), identity, kind) != 0) {
    return last_call_failure();
  }
  return {};
}

Outcome identify_path(const char* path, FileIdentity* identity) {
  if (sys.stat_identity(path, identity, nullptr) != 0) return last_call_failure();
  return {};
}

Outcome full_path(const char* name, std::size_t length, char* out, std::size_t capacity) {
  return full_path_from(name, length, out, capacity, sys.current_directory);
}

std::size_t error_text(int native, char* out, std::size_t capacity) {
  return error_line(native, out, capacity, [](int error, char* scratch, std::size_t size) {
    return static_cast<const char*>(::strerror_r(error, scratch, size));
  });
}

namespace {

// The loaded object that holds an address, as the program header walk
// finds it: what dladdr answers in a dynamically linked program, and the
// answer it cannot give in a statically linked one, which has no link map.
struct LoadedObject {
  std::uintptr_t address;
  const char* file = nullptr;
  std::uintptr_t base = 0;
};

int find_loaded_object(dl_phdr_info* info, std::size_t, void* data) {
  auto* wanted = static_cast<LoadedObject*>(data);
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    if (wanted->address - start < segment.p_memsz) {
      // The program itself has no name in the walk: it goes by the name
      // it was started by, as dladdr names it.
      wanted->file = info->dlpi_name != nullptr && info->dlpi_name[0] != '\0'
                         ? info->dlpi_name
                         : program_invocation_name;
      wanted->base = info->dlpi_addr;
      return 1;
    }
  }
  return 0;
}

}  // namespace

bool module_of(const void* address, char* name, std::size_t capacity, std::uintptr_t* base) {
  if (capacity == 0) return false;
  Dl_info info{};
  LoadedObject object{reinterpret_cast<std::uintptr_t>(address)};
  if (::dladdr(address, &info) != 0 && info.dli_fname != nullptr && info.dli_fname[0] != '\0') {
    object.file = info.dli_fname;
    object.base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  } else if (::dl_iterate_phdr(find_loaded_object, &object) == 0) {
    return false;
  }
  if (object.file == nullptr || object.file[0] == '\0') return false;
  const char* file = std::strrchr(object.file, '/');
  file = file != nullptr ? file + 1 : object.file;
  std::size_t length = std::strlen(file);
  if (length >= capacity) length = capacity - 1;
  std::memcpy(name, file, length);
  name[length] = '\0';
  *base = object.base;
  return true;
}

Outcome open_for_append(const char* path) {
  const int fd = sys.open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return last_call_failure();
  const Outcome opened = unless_a_guard(fd);
  if (!opened.ok()) return opened;
  return waiting_again(fd);
}

Outcome replace_standard_error(Handle handle) {
  const int fd = descriptor_of(handle);
  const int before = error_descriptor.exchange(fd);
  // A file put there before is of no further use.
  if (before != STDERR_FILENO && before != fd) sys.close(before);
  return {STDERR_FILENO};
}

Handle original_standard_error() {
  return error_descriptor.load() != STDERR_FILENO ? first_error_stream : standard_error;
}

// A standard descriptor that was closed when wavebox started is held by the
// end of a pipe that goes the other way (the write end for standard input,
// the read end for the others), so that no file opened later takes its
// number and using it still fails with EBADF instead of reaching that file.
// The pipe is the guard's own: a name that reaches it (/dev/stdin,
// /proc/self/fd/0) is known by its identity and found to be no file. Where
// no pipe can be made, /dev/null opened the other way round holds it.
Outcome guard_standard_handles() {
  Outcome guarded;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (sys.control(fd, F_GETFD, 0) != -1 || errno != EBADF) continue;
    if (hold_with_pipe_end(fd).ok()) {
      remember_guard(fd);
      continue;
    }
    const Outcome held = hold_with_null_device(fd);
    if (!held.ok()) guarded = held;
  }
  return guarded;
}

// EPIPE or EFBIG then, instead of SIGPIPE or SIGXFSZ.
void ignore_write_signals() {
  // signal() refuses only a signal number that does not exist.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

Outcome start_thread(void* (*routine)(void*), void* argument, std::size_t stack_size) {
  if (sys.start_detached_thread(routine, argument, stack_size) != 0) return last_call_failure();
  return {};
}

void wait_for_exit() {
  sys.wait_for_exit();
}

void sleep_milliseconds(int milliseconds) {
  const timespec pause{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  ::nanosleep(&pause, nullptr);
}

void give_up_time_slice() {
  ::sched_yield();
}

bool terminal_hung_up(Handle handle) {
  // Asked of the descriptor's poll state: a hung-up terminal no longer
  // answers terminal requests.
  short returned = 0;
  return sys.poll_one(descriptor_of(handle), POLLIN, 0, &returned) > 0 && (returned & POLLHUP) != 0;
}

void* allocate(std::size_t size) {
  return sys.allocate(size);
}
void* reallocate(void* block, std::size_t size) {
  return sys.reallocate(block, size);
}
void release(void* block) {
  sys.release(block);
}

// The unwinder tells a walk that reached the outermost frame apart from one
// that could find no further frame; glibc's backtrace() does not. Called
// through platform::capture_stack, it leaves out its own frame and that one.
std::size_t capture_stack(void** frames, std::size_t capacity, bool* reached_end) {
  StackCollector collector{frames, capacity, 0, 2};
  const _Unwind_Reason_Code reason = _Unwind_Backtrace(collect_frame, &collector);
  if (reached_end != nullptr) *reached_end = reason == _URC_END_OF_STACK;
  return collector.count;
}

bool can_capture_stack() {
  return true;
}

void exit_process(int status) {
  sys.exit_process(status);
}

void abort_process() {
  // Whatever the program made of SIGABRT, the default ends the process.
  ::signal(SIGABRT, SIG_DFL);
  std::abort();
}

}  // namespace wavebox::platform::backend
