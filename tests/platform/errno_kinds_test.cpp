// The backends over errno sort each error number once, into the kind that
// decides what wavebox does; wavebox's own numbers have kinds and texts of
// their own, and each kind stands for itself as a native code.
#include "platform/errno_kinds.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace wavebox::platform {
namespace {

TEST(ErrnoKinds, EachErrorNumberGoesToItsKind) {
  struct Row {
    int error;
    ErrorKind kind;
  };
  const Row rows[] = {
      {ENOENT, ErrorKind::not_found},
      {ENOTDIR, ErrorKind::not_found},
      {EACCES, ErrorKind::access_denied},
      {EROFS, ErrorKind::access_denied},
      {EPERM, ErrorKind::not_permitted},
      {EISDIR, ErrorKind::is_folder},
      {EEXIST, ErrorKind::exists},
      {ENAMETOOLONG, ErrorKind::bad_name},
      {ELOOP, ErrorKind::bad_name},
      {EILSEQ, ErrorKind::bad_name},
      {ENXIO, ErrorKind::no_device},
      {ENODEV, ErrorKind::no_device},
      {EMFILE, ErrorKind::too_many_open},
      {ENFILE, ErrorKind::too_many_open},
      {EPIPE, ErrorKind::broken_pipe},
      {locked_elsewhere, ErrorKind::locked_by_another_process},
      {removed_elsewhere, ErrorKind::removed_by_another_process},
      {replaced_elsewhere, ErrorKind::replaced_by_another_process},
      {changed_elsewhere, ErrorKind::changed_by_another_process},
      {standard_stream, ErrorKind::standard_stream_of_this_run},
      {held_here, ErrorKind::held_by_this_run},
      {block_device, ErrorKind::block_device},
      // Everything else decides nothing of its own.
      {EIO, ErrorKind::other},
      {ENOSPC, ErrorKind::other},
      {EFBIG, ErrorKind::other},
      {EINTR, ErrorKind::other},
      {EAGAIN, ErrorKind::other},
      {EBADF, ErrorKind::other},
      {ENOMEM, ErrorKind::other},
  };
  for (const Row& row : rows) {
    const Outcome failed = failure(row.error);
    EXPECT_FALSE(failed.ok()) << row.error;
    EXPECT_EQ(failed.kind, row.kind) << row.error;
    EXPECT_EQ(failed.native, row.error) << row.error;
  }
}

TEST(ErrnoKinds, AFailureThatLeftNoErrorNumberIsAnInputOutputError) {
  errno = 0;
  const Outcome failed = last_call_failure();
  EXPECT_EQ(failed.kind, ErrorKind::other);
  EXPECT_EQ(failed.native, EIO);
  errno = EMFILE;
  EXPECT_EQ(last_call_failure().kind, ErrorKind::too_many_open);
}

// The code wavebox gives a failure it decides itself is sorted back into
// the same kind.
TEST(ErrnoKinds, EachKindsOwnCodeComesBackAsThatKind) {
  const ErrorKind kinds[] = {
      ErrorKind::not_found,
      ErrorKind::access_denied,
      ErrorKind::not_permitted,
      ErrorKind::is_folder,
      ErrorKind::exists,
      ErrorKind::bad_name,
      ErrorKind::no_device,
      ErrorKind::too_many_open,
      ErrorKind::broken_pipe,
      ErrorKind::locked_by_another_process,
      ErrorKind::removed_by_another_process,
      ErrorKind::replaced_by_another_process,
      ErrorKind::changed_by_another_process,
      ErrorKind::standard_stream_of_this_run,
      ErrorKind::held_by_this_run,
      ErrorKind::block_device,
      ErrorKind::other,
  };
  for (const ErrorKind kind : kinds) {
    EXPECT_EQ(failure(native_code_of(kind)).kind, kind) << static_cast<int>(kind);
  }
  EXPECT_EQ(native_code_of(ErrorKind::none), 0);
}

// wavebox's own numbers have texts of their own; errno's come from the C
// library; a number nobody knows has none.
TEST(ErrnoKinds, OwnNumbersHaveTheirOwnTexts) {
  const auto text_of = [](int native) {
    char line[256];
    const std::size_t length =
        error_line(native, line, sizeof line,
                   [](int, char*, std::size_t) -> const char* { return "Unknown error"; });
    return std::string(line, length);
  };
  EXPECT_EQ(text_of(locked_elsewhere), "The file is locked by another process\n");
  EXPECT_EQ(text_of(block_device), "The file is a block device\n");
  EXPECT_EQ(text_of(EIO), "");
}

}  // namespace
}  // namespace wavebox::platform
