// What the backends over errno share (Linux, WebAssembly): errno and
// wavebox's own error numbers sorted into kinds, their texts, the full path
// of a name and the creation flags of an open. Seen by those backends and
// the test of the sorting alone.
#pragma once

#include <cstddef>

#include "platform/platform.h"

namespace wavebox::platform {

// Errors that wavebox finds itself, beyond errno's: a lock refused because
// another process holds the file, and a connected file whose name another
// process took away or gave to another file. Their texts are the platform
// lines for them.
inline constexpr int locked_elsewhere = 0x10000;
inline constexpr int removed_elsewhere = 0x10001;
inline constexpr int replaced_elsewhere = 0x10002;
// A connected file changed in place by another process, a file that is one
// of the run's standard streams, a file another unit of the run holds, a
// block device to be written.
inline constexpr int changed_elsewhere = 0x10003;
inline constexpr int standard_stream = 0x10004;
inline constexpr int held_here = 0x10005;
inline constexpr int block_device = 0x10006;

// The Outcome of a failure with this errno: its kind and the code itself.
Outcome failure(int error);
// The Outcome of a call that has just failed: its errno, or EIO when it left
// none.
Outcome last_call_failure();

// The open flags that create a file as `disposition` asks (O_CREAT, O_EXCL);
// emptying and the scratch file's removal are the caller's.
int creation_flags(Disposition disposition);

// The text of `native` as a platform line, its line end included, into
// `out`; wavebox's own numbers have their own texts, errno's come from
// `describe` (strerror's contract, with a scratch buffer). Returns the
// length, 0 when there is no text.
std::size_t error_line(int native, char* out, std::size_t capacity,
                       const char* (*describe)(int native, char* scratch, std::size_t size));

// platform::full_path with the current folder from `current_folder`
// (getcwd's contract).
Outcome full_path_from(const char* name, std::size_t length, char* out, std::size_t capacity,
                       char* (*current_folder)(char* buffer, std::size_t size));

}  // namespace wavebox::platform
