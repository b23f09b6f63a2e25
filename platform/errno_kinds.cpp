// errno and wavebox's own error numbers sorted into the kinds that decide a
// diagnostic, their texts, the full path of a name and the creation flags of
// an open, for the backends over errno.
#include "platform/errno_kinds.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "platform/backend.h"

namespace wavebox::platform {
namespace {

struct OwnText {
  int error;
  const char* text;
};
constexpr OwnText own_texts[] = {
    {locked_elsewhere, "The file is locked by another process"},
    {removed_elsewhere, "The file was moved or deleted by another process"},
    {replaced_elsewhere, "The file was replaced by another process"},
    {changed_elsewhere, "The file was changed by another process"},
    {standard_stream, "The file is one of this run's own standard streams"},
    {held_here, "The file is held by this run already"},
    {block_device, "The file is a block device"},
};

// The errno values that decide a diagnostic, by kind. The first of a kind
// stands for it where wavebox decides a failure itself.
struct ErrorRow {
  int error;
  ErrorKind kind;
};
constexpr ErrorRow error_rows[] = {
    {ENOENT, ErrorKind::not_found},
    {ENOTDIR, ErrorKind::not_found},
    {EACCES, ErrorKind::access_denied},
    // A read-only file system refuses writing alone, as access denied does.
    {EROFS, ErrorKind::access_denied},
    {EPERM, ErrorKind::not_permitted},
#if defined(__wasi__)
    {ENOTCAPABLE, ErrorKind::not_permitted},  // outside the folders the host lends
#endif
    {EISDIR, ErrorKind::is_folder},
    {EEXIST, ErrorKind::exists},
    {ENAMETOOLONG, ErrorKind::bad_name},
    {ELOOP, ErrorKind::bad_name},
    {EILSEQ, ErrorKind::bad_name},
    {ENXIO, ErrorKind::no_device},
    {ENODEV, ErrorKind::no_device},
    {EMFILE, ErrorKind::too_many_open},
    {ENFILE, ErrorKind::too_many_open},
    {locked_elsewhere, ErrorKind::locked_by_another_process},
    {removed_elsewhere, ErrorKind::removed_by_another_process},
    {replaced_elsewhere, ErrorKind::replaced_by_another_process},
    {changed_elsewhere, ErrorKind::changed_by_another_process},
    {standard_stream, ErrorKind::standard_stream_of_this_run},
    {held_here, ErrorKind::held_by_this_run},
    {block_device, ErrorKind::block_device},
    {EPIPE, ErrorKind::broken_pipe},
};

consteval bool errors_are_distinct() {
  for (const ErrorRow& row : error_rows) {
    if (row.error == 0 || row.kind == ErrorKind::none || row.kind == ErrorKind::other) return false;
    for (const ErrorRow& other : error_rows) {
      if (&row != &other && row.error == other.error) return false;
    }
  }
  return true;
}
static_assert(errors_are_distinct(), "an errno value sorted twice, or into no kind");

ErrorKind kind_of_error(int error) {
  for (const ErrorRow& row : error_rows) {
    if (row.error == error) return row.kind;
  }
  return ErrorKind::other;
}

}  // namespace

namespace backend {

// Over errno a handle always tells its file's whole identity, so two
// handles are on one file when their identities are equal.
Outcome same_file(Handle handle, Handle other) {
  FileIdentity first;
  FileIdentity second;
  Outcome described = backend::describe(handle, &first, nullptr);
  if (described.ok()) described = backend::describe(other, &second, nullptr);
  if (!described.ok()) return described;
  return {first == second ? 1 : 0};
}

}  // namespace backend

Outcome failure(int error) {
  return {-1, kind_of_error(error), error};
}

Outcome last_call_failure() {
  return failure(errno != 0 ? errno : EIO);
}

int creation_flags(Disposition disposition) {
  switch (disposition) {
    case Disposition::open_always:
    case Disposition::create_always:
      return O_CREAT;
    case Disposition::open_existing:
      return 0;
    case Disposition::create_new:
    case Disposition::scratch:
      return O_CREAT | O_EXCL;
  }
  return 0;
}

int native_code_of(ErrorKind kind) {
  for (const ErrorRow& row : error_rows) {
    if (row.kind == kind) return row.error;
  }
  return kind == ErrorKind::none ? 0 : EIO;
}

std::size_t error_line(int native, char* out, std::size_t capacity,
                       const char* (*describe)(int native, char* scratch, std::size_t size)) {
  if (capacity < 2) return 0;
  char scratch[256];
  const char* text = nullptr;
  for (const OwnText& own : own_texts) {
    if (own.error == native) text = own.text;
  }
  if (text == nullptr) text = describe(native, scratch, sizeof scratch);
  // The C libraries' words for a number they do not know: glibc's, and
  // wasi-libc's.
  if (text == nullptr || std::strncmp(text, "Unknown error", 13) == 0 ||
      std::strcmp(text, "No error information") == 0) {
    return 0;
  }
  std::size_t length = std::strlen(text);
  if (length > capacity - 2) length = capacity - 2;
  std::memcpy(out, text, length);
  out[length++] = '\n';
  out[length] = '\0';
  return length;
}

Outcome full_path_from(const char* name, std::size_t length, char* out, std::size_t capacity,
                       char* (*current_folder)(char* buffer, std::size_t size)) {
  const Outcome too_long = failure(ENAMETOOLONG);
  if (length > 0 && name[0] == '/') {
    if (length + 1 > capacity) return too_long;
    std::memcpy(out, name, length);
    out[length] = '\0';
    return {static_cast<long long>(length)};
  }
  if (current_folder(out, capacity) == nullptr) return last_call_failure();
  std::size_t used = std::strlen(out);
  // The root folder already ends with its separator.
  const bool need_separator = used == 0 || out[used - 1] != '/';
  const std::size_t total = used + (need_separator ? 1 : 0) + length;
  if (total + 1 > capacity) return too_long;
  if (need_separator) out[used++] = '/';
  std::memcpy(out + used, name, length);
  out[total] = '\0';
  return {static_cast<long long>(total)};
}

}  // namespace wavebox::platform
