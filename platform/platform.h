// The platform layer under wavebox: files and streams by opaque handle, each
// failure sorted into the kinds that decide a diagnostic, memory, the stack
// walk and the process. Each platform implements it in a backend of its own;
// every function here calls its entry of the platform table
// (platform_table.h), whose defaults are the backend's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wavebox::platform {

// What a handle refers to; the console reader reads differently from each.
// A block device (a disk's or partition's raw bytes) is never a unit's to
// write.
enum class DeviceKind { disk, character, block, other };

// Identity of an open or named file: device and inode.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// How a file is to be created or opened.
enum class Disposition {
  open_always,    // open, create when missing
  open_existing,  // the file must exist
  create_new,     // the file must not exist
  create_always,  // create, or open when it exists (emptying is the caller's)
  scratch,        // a temporary file, gone once closed
};

// An open file or stream: a file descriptor on Linux, a HANDLE on Windows.
// What it holds means something to the platform layer alone.
struct Handle {
  std::intptr_t value = -1;
  friend constexpr bool operator==(Handle, Handle) = default;
};

// No file at all.
inline constexpr Handle no_handle{-1};
// The standard streams, named by the same small values on every platform;
// each backend finds the stream behind them. They are never closed.
inline constexpr Handle standard_input{0};
inline constexpr Handle standard_output{1};
inline constexpr Handle standard_error{2};

// Why a call failed, as far as that decides what wavebox does: the backend
// sorts its own error codes into these.
enum class ErrorKind {
  none,
  not_found,                  // no such file, or a folder on its way missing
  access_denied,              // refused for the access asked; reading may still be had
  not_permitted,              // refused whatever the access asked
  is_folder,                  // the name is a folder
  exists,                     // the file must not exist, and does
  bad_name,                   // the name is refused as a name (too long, a loop, bad bytes)
  no_device,                  // no such device, or a pipe with nobody to read it
  too_many_open,              // no handle left for the process or the system
  locked_by_another_process,  // the file is in use elsewhere
  // A connected file's name, looked at again, names no file now, or another
  // file: some other process moved, deleted or replaced it.
  removed_by_another_process,
  replaced_by_another_process,
  // The connected file's bytes or size are no longer those this run wrote:
  // another process emptied or overwrote it in place.
  changed_by_another_process,
  // The file is one of this run's own standard streams (a shell redirect
  // names it), which the connection would write over.
  standard_stream_of_this_run,
  // The file is connected on another unit of this run already.
  held_by_this_run,
  // The file is a block device, whose bytes are a disk's or a partition's.
  block_device,
  broken_pipe,   // the other end of the pipe went away
  end_of_input,  // a read met the end of the file as a failure
  aborted,       // the operation was cut short (a console event)
  other,
};

// Outcome of a call: its answer, or why it failed and the platform's own
// code for it, whose text is the platform line of a diagnostic. Every
// function of the layer that can fail answers with one; those that only
// look something up (error_text, module_of, terminal_hung_up) answer
// directly. The answer is one number, read by what the call answers with:
// a count of bytes, a position, a length, a handle or a yes or no.
struct Outcome {
  long long value = 0;  // the answer as the backend gives it; read it below
  ErrorKind kind = ErrorKind::none;
  int native = 0;  // 0 when the call succeeded
  bool ok() const { return kind == ErrorKind::none; }
  // The bytes a read moved or a write wrote; for a failed write, those it
  // wrote before it failed.
  long long count() const { return value; }
  // Where a seek or a cut left the file's position.
  long long position() const { return value; }
  // The length of a full path, or the size in bytes of a file.
  long long length() const { return value; }
  // The handle an open answered with.
  Handle handle() const { return Handle{static_cast<std::intptr_t>(value)}; }
  // The answer to a question (appends, same_file, take_back): yes or no.
  bool yes() const { return value != 0; }
};

// The platform's code that stands for a kind of failure, for failures
// wavebox decides itself (a write on a connection had only for reading).
int native_code_of(ErrorKind kind);

// Reads once, retrying when interrupted and waiting on a descriptor that
// was left non-blocking; 0 bytes is the end of the input.
Outcome read_some(Handle handle, void* buffer, std::size_t count);
// Writes the whole block, looping over partial writes and interruptions and
// waiting for room on a descriptor that was left non-blocking. A failure's
// count is that of the bytes that were written before it.
Outcome write_all(Handle handle, const void* buffer, std::size_t count);
// Moves the position relative to the current one; answers the new position.
Outcome seek_relative(Handle handle, long long delta);
// Ends the file at its current position, which it answers.
Outcome truncate_at_position(Handle handle);
// Takes back the last `count` bytes written on the handle (the part of a
// record or block a full disk or the file-size limit cut short) by ending
// the file `count` bytes before the handle's position, and leaves the
// position at the new end. Only when nothing of the file lies after them:
// a position short of the size (another writer appended since, or the
// bytes were written over a longer file) leaves the file as it is, and so
// does a `count` beyond the position. Answers yes when the bytes were
// taken back, no when the file was left alone.
Outcome take_back(Handle handle, long long count);
// Whether records written on the handle may find bytes of other writers
// after them, so that ending the file there would cut those off: yes for a
// stream whose writes land at the file's end (opened for appending), and on
// Windows also for a file that other processes may open for writing now, or
// whose sharing the handle cannot tell; no otherwise.
Outcome appends(Handle handle);
// The size in bytes of the file open on the handle, as its length.
Outcome file_size(Handle handle);
// Reads up to `count` bytes at `offset` from the start of the file, the
// handle's position left as it was; answers the count read, 0 at the end
// of the file.
Outcome read_at(Handle handle, long long offset, void* buffer, std::size_t count);
// What a connection does with its file; it decides how a named pipe is opened.
enum class Use { write, read };

// Opens by disposition, read-write or read-only; answers the handle.
// No open ever waits for a reader: a named pipe to be written fails with
// no_device while nobody reads it. A named pipe to be read waits for a
// writer, as every reader of one does, so that its input ends when its
// writers close.
Outcome open_file(const char* path, Disposition disposition, bool read_only, Use use);
// Lets others read the file while it is connected, not write it, without
// waiting: a refusal is locked_by_another_process. Readers share a file and
// a writer excludes everyone.
Outcome lock_connection(Handle handle);
Outcome close_file(Handle handle);
// Identity and device kind of an open handle; either may be nullptr.
Outcome describe(Handle handle, FileIdentity* identity, DeviceKind* kind);
Outcome identify_path(const char* path, FileIdentity* identity);
// Whether two open handles are on one file: yes when they are, no when
// not. Where a handle cannot tell its file's full identity (a
// standard handle that knows no volume), what both can tell decides.
Outcome same_file(Handle handle, Handle other);

// The full path of a name: an absolute name as it is, else the current
// folder, the separator and the name. Answers the length written;
// fails when the result would not fit into `capacity` (including its NUL),
// or when the current folder cannot be had.
Outcome full_path(const char* name, std::size_t length, char* out, std::size_t capacity);

// The platform's text for its own error code, with its line end, into the
// caller's buffer. Returns the length, 0 when there is no text.
std::size_t error_text(int native, char* out, std::size_t capacity);

// Memory for the run-time and the text layer.
void* allocate(std::size_t size);
void* reallocate(void* block, std::size_t size);
void release(void* block);

// Walks the calling thread's stack from the caller outward, filling
// `frames` with return addresses. Returns the count; `reached_end` (may be
// nullptr) tells that the outermost frame was reached rather than the walk
// failing or the array filling up.
std::size_t capture_stack(void** frames, std::size_t capacity, bool* reached_end);
// Whether the stack can be walked at all.
bool can_capture_stack();

// Ends the process at once; nothing is left to flush.
[[noreturn]] void exit_process(int status);
// Ends the process the way the platform ends one whose exception nobody
// handled.
[[noreturn]] void abort_process();

// Starts a thread of its own running `routine(argument)` on a stack of
// `stack_size` bytes; nobody waits for its end. Fails where no thread can
// be had (the process limit, a backend of one thread).
Outcome start_thread(void* (*routine)(void*), void* argument, std::size_t stack_size);
// Sleeps until another thread ends the process.
void wait_for_exit();
// Sleeps for a while.
void sleep_milliseconds(int milliseconds);
// Lets another thread run before this one goes on; cannot fail.
void give_up_time_slice();
// Whether the character device on `handle` went away: a terminal whose
// other side closed or that was hung up.
bool terminal_hung_up(Handle handle);

// The module (executable or shared library) that holds an address: its file
// name without folder into `name`, and its load base. Returns false when
// the address lies in no known module.
bool module_of(const void* address, char* name, std::size_t capacity, std::uintptr_t* base);

// Opens a file for appending, creating it when missing; like every open for
// writing it never waits (a named pipe without a reader fails). Answers
// the handle.
Outcome open_for_append(const char* path);
// Puts the file open on `handle` in place of standard error. The handle is
// taken over, whether that succeeds or not: the caller no longer uses it.
// The stream standard error was stays open behind it (see below).
Outcome replace_standard_error(Handle handle);
// The stream standard error was before replace_standard_error put a file in
// its place, kept open so that what that file refuses (a full disk) can
// still be shown; standard_error itself while nothing replaced it. Keeping
// it takes no handle of its own, so it is there however few are left.
Handle original_standard_error();

// Process set-up: a standard stream that was closed when wavebox started is
// held so that no file opened later takes its place and using it still
// fails instead of reaching that file. Fails only when it could not be held.
Outcome guard_standard_handles();
// A write to a pipe whose reader has gone, or beyond the file-size limit,
// then fails as a write does instead of ending the process.
void ignore_write_signals();

}  // namespace wavebox::platform
