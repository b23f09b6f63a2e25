// The in-memory platform over the Linux backend's table: one active
// instance, reached by the replaced ops.
#include "tests/support/fake_platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ops_linux.h"
#include "runtime/diagnostics.h"
#include "textio/unit_table.h"

namespace wavebox::testing {
namespace {

FakePlatform* active = nullptr;

// The descriptors of the standard streams, which nothing here replaces.
constexpr int input_fd = static_cast<int>(platform::standard_input.value);
constexpr int output_fd = static_cast<int>(platform::standard_output.value);
constexpr int error_fd = static_cast<int>(platform::standard_error.value);

long fake_read(int fd, void* buffer, std::size_t count) {
  if (fd != input_fd) return platform::default_ops().read(fd, buffer, count);
  FakePlatform& fake = *active;
  ++fake.reads;
  if (count > fake.largest_read) fake.largest_read = count;
  if (fake.read_error != 0) {
    errno = fake.read_error;
    return -1;
  }
  return static_cast<long>(fake.take_input(buffer, count));
}

long fake_write(int fd, const void* buffer, std::size_t count) {
  FakePlatform& fake = *active;
  if (fd == output_fd) {
    if (fake.write_error != 0) {
      errno = fake.write_error;
      return -1;
    }
    ++fake.output_writes;
    fake.output.append(static_cast<const char*>(buffer), count);
    return static_cast<long>(count);
  }
  if (fd == error_fd) {
    ++fake.error_writes;
    fake.errors.append(static_cast<const char*>(buffer), count);
    return static_cast<long>(count);
  }
  ++fake.file_writes;
  return platform::default_ops().write(fd, buffer, count);
}

long long fake_seek(int fd, long long offset, int whence) {
  if (fd != input_fd) return platform::default_ops().seek(fd, offset, whence);
  FakePlatform& fake = *active;
  if (fake.kind != platform::DeviceKind::disk) {
    errno = ESPIPE;
    return -1;
  }
  const long long base = whence == SEEK_CUR ? static_cast<long long>(fake.input_position) : 0;
  const long long at = base + offset;
  if (at < 0) {
    errno = EINVAL;
    return -1;
  }
  fake.input_position = static_cast<std::size_t>(at);
  return at;
}

int fake_truncate(int fd, long long length) {
  if (fd == output_fd) return 0;
  return platform::default_ops().truncate(fd, length);
}

int fake_fstat_identity(int fd, platform::FileIdentity* identity, platform::DeviceKind* kind) {
  if (fd == input_fd || fd == output_fd || fd == error_fd) {
    const int file = fd == error_fd && active->output_shares_error_stream ? output_fd : fd;
    if (identity != nullptr) *identity = {1, static_cast<std::uint64_t>(file) + 1};
    if (kind != nullptr) *kind = fd == input_fd ? active->kind : platform::DeviceKind::other;
    return 0;
  }
  return platform::default_ops().fstat_identity(fd, identity, kind);
}

void* fake_allocate(std::size_t size) {
  int& left = active->allocations_left;
  if (left == 0) return nullptr;
  if (left > 0) --left;
  return std::malloc(size);
}

void* fake_reallocate(void* block, std::size_t size) {
  return active->fail_reallocation ? nullptr : std::realloc(block, size);
}

void fake_exit(int status) {
  throw ProcessExit{status & 0xFF};
}

}  // namespace

SystemFailure device_failure() {
  return {EIO, "runmsg: Input/output error\r\n"};
}

SystemFailure disk_full() {
  return {ENOSPC, "runmsg: No space left on device\r\n"};
}

int severe_exit_code(int number) {
  return number;
}

FakePlatform::FakePlatform(std::string input_bytes, platform::DeviceKind input_kind)
    : input(std::move(input_bytes)), kind(input_kind) {
  active = this;
  begin_run();
  platform::Ops& ops = platform::ops();
  ops.read = fake_read;
  ops.write = fake_write;
  ops.seek = fake_seek;
  ops.truncate = fake_truncate;
  ops.fstat_identity = fake_fstat_identity;
  ops.allocate = fake_allocate;
  ops.reallocate = fake_reallocate;
  ops.exit_process = fake_exit;
}

FakePlatform::~FakePlatform() {
  end_run();
  platform::reset_ops();
  active = nullptr;
}

}  // namespace wavebox::testing
