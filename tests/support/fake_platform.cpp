// The in-memory platform over the platform table, the same on every backend:
// one active instance, reached by the replaced entries. Standard input,
// output and error are told by their handles; every other file goes to the
// backend's own entries.
#include "tests/support/fake_platform.h"

#include <cstring>

#include "platform/platform_table.h"
#include "runtime/termination.h"
#include "textio/unit_closing.h"
#include "textio/unit_table.h"
#include "textio/unit_table_hooks.h"

namespace wavebox::testing {
namespace {

using platform::ErrorKind;
using platform::Handle;
using platform::Outcome;

FakePlatform* active = nullptr;

bool is_standard(Handle handle) {
  return handle == platform::standard_input || handle == platform::standard_output ||
         handle == platform::standard_error;
}

// A failure with the system's own code, of no kind that decides anything.
Outcome failed_with(int code) {
  return {-1, ErrorKind::other, code};
}

Outcome fake_read(Handle handle, void* buffer, std::size_t count) {
  if (handle != platform::standard_input) {
    return platform::default_table().read_some(handle, buffer, count);
  }
  FakePlatform& fake = *active;
  ++fake.reads;
  if (count > fake.largest_read) fake.largest_read = count;
  if (fake.read_error != 0) return failed_with(fake.read_error);
  return {static_cast<long long>(fake.take_input(buffer, count))};
}

Outcome fake_write(Handle handle, const void* buffer, std::size_t count) {
  FakePlatform& fake = *active;
  if (handle == platform::standard_output) {
    if (fake.write_error != 0) {
      Outcome failed = failed_with(fake.write_error);
      failed.value = 0;  // nothing reached the stream
      return failed;
    }
    ++fake.output_writes;
    fake.output.append(static_cast<const char*>(buffer), count);
    return {static_cast<long long>(count)};
  }
  if (handle == platform::standard_error) {
    ++fake.error_writes;
    fake.errors.append(static_cast<const char*>(buffer), count);
    return {static_cast<long long>(count)};
  }
  ++fake.file_writes;
  return platform::default_table().write_all(handle, buffer, count);
}

// Standard input can be positioned when it is a regular file.
Outcome fake_seek(Handle handle, long long delta) {
  if (handle != platform::standard_input) {
    return platform::default_table().seek_relative(handle, delta);
  }
  FakePlatform& fake = *active;
  if (fake.kind != platform::DeviceKind::disk) {
    return failed_with(platform::native_code_of(ErrorKind::other));
  }
  const long long at = static_cast<long long>(fake.input_position) + delta;
  if (at < 0) return failed_with(platform::native_code_of(ErrorKind::other));
  fake.input_position = static_cast<std::size_t>(at);
  return {at};
}

Outcome fake_truncate(Handle handle) {
  if (handle == platform::standard_output) return {0};
  return platform::default_table().truncate_at_position(handle);
}

// The standard streams are three files of their own (standard error the
// output's file when they are to share one); input is of the kind asked,
// the others pipes.
platform::FileIdentity standard_identity(Handle handle) {
  const bool shared = handle == platform::standard_error && active->output_shares_error_stream;
  const Handle file = shared ? platform::standard_output : handle;
  return {1, static_cast<std::uint64_t>(file.value) + 1};
}

Outcome fake_describe(Handle handle, platform::FileIdentity* identity, platform::DeviceKind* kind) {
  if (!is_standard(handle)) return platform::default_table().describe(handle, identity, kind);
  if (identity != nullptr) *identity = standard_identity(handle);
  if (kind != nullptr) {
    *kind = handle == platform::standard_input ? active->kind : platform::DeviceKind::other;
  }
  return {0};
}

Outcome fake_same_file(Handle handle, Handle other) {
  platform::FileIdentity first;
  platform::FileIdentity second;
  Outcome described = platform::describe(handle, &first, nullptr);
  if (described.ok()) described = platform::describe(other, &second, nullptr);
  if (!described.ok()) return described;
  return {first == second ? 1 : 0};
}

void* fake_allocate(std::size_t size) {
  int& left = active->allocations_left;
  if (left == 0) return nullptr;
  if (left > 0) --left;
  return platform::default_table().allocate(size);
}

void* fake_reallocate(void* block, std::size_t size) {
  return active->fail_reallocation ? nullptr : platform::default_table().reallocate(block, size);
}

// The low byte, as a Linux parent sees it, so that the tests compare one
// number on every backend; the full code is checked from outside.
void fake_exit(int status) {
  throw ProcessExit{status & 0xFF};
}

// The backend's own text for a code, as wavebox shows it on standard error:
// each LF of the text as CR LF.
std::string system_line(int code) {
  char text[1024];
  const std::size_t length = platform::error_text(code, text, sizeof text);
  std::string line = "runmsg: ";
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == '\n') line += '\r';
    line += text[i];
  }
  return line;
}

}  // namespace

SystemFailure device_failure() {
  const int code = platform::native_code_of(ErrorKind::other);
  return {code, system_line(code)};
}

// The system's codes for a full disk.
#if defined(_WIN32)
constexpr int disk_full_code = 112;  // ERROR_DISK_FULL
constexpr unsigned severe_base = 0xC0000000U;
#else
constexpr int disk_full_code = 28;  // ENOSPC
constexpr unsigned severe_base = 0;
#endif

SystemFailure disk_full() {
  return {disk_full_code, system_line(disk_full_code)};
}

int severe_exit_code(int number) {
  return static_cast<int>(severe_base + static_cast<unsigned>(number));
}

std::size_t FakePlatform::take_input(void* buffer, std::size_t count) {
  const std::size_t left = input.size() - input_position;
  std::size_t give = count < left ? count : left;
  if (kind == platform::DeviceKind::character) {
    // A console hands over one typed line per read.
    const char* from = input.data() + input_position;
    if (const void* lf = std::memchr(from, '\n', give)) {
      give = static_cast<std::size_t>(static_cast<const char*>(lf) - from) + 1;
    }
  }
  for (const std::size_t stop : read_stops) {
    if (stop > input_position && stop < input_position + give) give = stop - input_position;
  }
  std::memcpy(buffer, input.data() + input_position, give);
  input_position += give;
  return give;
}

FakePlatform::FakePlatform(std::string input_bytes, platform::DeviceKind input_kind)
    : input(std::move(input_bytes)), kind(input_kind) {
  active = this;
  begin_run();
  platform::PlatformTable& table = platform::live_table();
  table.read_some = fake_read;
  table.write_all = fake_write;
  table.seek_relative = fake_seek;
  table.truncate_at_position = fake_truncate;
  table.describe = fake_describe;
  table.same_file = fake_same_file;
  table.allocate = fake_allocate;
  table.reallocate = fake_reallocate;
  table.exit_process = fake_exit;
}

FakePlatform::~FakePlatform() {
  end_run();
  platform::reset_table();
  active = nullptr;
}

void FakePlatform::begin_run() {
  textio::reset_units();
  runtime::reset_run_time_state(textio::close_all_units);  // as the process's start-up does
}

void FakePlatform::end_run() {
  textio::reset_units();
  runtime::reset_run_time_state(textio::close_all_units);
}

}  // namespace wavebox::testing
