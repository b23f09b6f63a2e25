// The in-memory platform over the Win32 backend's table: one active
// instance, reached by the replaced ops. Standard input, output and error
// are told by the HANDLEs the system gives for them.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ops_windows.h"
#include "runtime/diagnostics.h"
#include "tests/support/fake_platform.h"
#include "textio/unit_table.h"

namespace wavebox::testing {
namespace {

FakePlatform* active = nullptr;

bool is_input(HANDLE file) {
  return file == platform::os_handle(platform::standard_input);
}
bool is_output(HANDLE file) {
  return file == platform::os_handle(platform::standard_output);
}
bool is_error(HANDLE file) {
  return file == platform::os_handle(platform::standard_error);
}

BOOL fail_with(int code) {
  SetLastError(static_cast<DWORD>(code));
  return FALSE;
}

BOOL fake_read(HANDLE file, void* buffer, DWORD count, DWORD* done) {
  if (!is_input(file)) return platform::default_ops().read(file, buffer, count, done);
  FakePlatform& fake = *active;
  ++fake.reads;
  if (count > fake.largest_read) fake.largest_read = count;
  if (fake.read_error != 0) return fail_with(fake.read_error);
  *done = static_cast<DWORD>(fake.take_input(buffer, count));
  return TRUE;
}

BOOL fake_write(HANDLE file, const void* buffer, DWORD count, DWORD* done) {
  FakePlatform& fake = *active;
  if (is_output(file)) {
    if (fake.write_error != 0) return fail_with(fake.write_error);
    ++fake.output_writes;
    fake.output.append(static_cast<const char*>(buffer), count);
    *done = count;
    return TRUE;
  }
  if (is_error(file)) {
    ++fake.error_writes;
    fake.errors.append(static_cast<const char*>(buffer), count);
    *done = count;
    return TRUE;
  }
  ++fake.file_writes;
  return platform::default_ops().write(file, buffer, count, done);
}

BOOL fake_seek(HANDLE file, LONGLONG distance, DWORD method, LONGLONG* position) {
  if (!is_input(file)) return platform::default_ops().seek(file, distance, method, position);
  FakePlatform& fake = *active;
  if (fake.kind != platform::DeviceKind::disk) return fail_with(ERROR_INVALID_FUNCTION);
  const LONGLONG base = method == FILE_CURRENT ? static_cast<LONGLONG>(fake.input_position) : 0;
  const LONGLONG at = base + distance;
  if (at < 0) return fail_with(ERROR_NEGATIVE_SEEK);
  fake.input_position = static_cast<std::size_t>(at);
  *position = at;
  return TRUE;
}

BOOL fake_end_file(HANDLE file) {
  if (is_output(file)) return TRUE;
  return platform::default_ops().end_file(file);
}

DWORD fake_file_type(HANDLE file) {
  if (is_input(file)) {
    switch (active->kind) {
      case platform::DeviceKind::disk:
        return FILE_TYPE_DISK;
      case platform::DeviceKind::character:
        return FILE_TYPE_CHAR;
      default:
        return FILE_TYPE_PIPE;
    }
  }
  if (is_output(file) || is_error(file)) return FILE_TYPE_PIPE;
  return platform::default_ops().file_type(file);
}

BOOL fake_file_information(HANDLE file, BY_HANDLE_FILE_INFORMATION* information) {
  const DWORD error_index = active->output_shares_error_stream ? 2 : 3;
  const DWORD index = is_input(file) ? 1 : is_output(file) ? 2 : is_error(file) ? error_index : 0;
  if (index == 0) return platform::default_ops().file_information(file, information);
  *information = {};
  information->dwVolumeSerialNumber = 1;
  information->nFileIndexLow = index;
  return TRUE;
}

void* fake_allocate(std::size_t size) {
  int& left = active->allocations_left;
  if (left == 0) return nullptr;
  if (left > 0) --left;
  return platform::default_ops().allocate(size);
}

void* fake_reallocate(void* block, std::size_t size) {
  return active->fail_reallocation ? nullptr : platform::default_ops().reallocate(block, size);
}

// The low byte, as on Linux, so that the tests compare one number on both;
// the full code is checked from outside under wine.
void fake_exit(UINT status) {
  throw ProcessExit{static_cast<int>(status & 0xFF)};
}

// The system's own text for a code, as wavebox shows it on standard error:
// each LF of the text as CR LF.
std::string system_line(DWORD code) {
  char text[1024];
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, text, sizeof text, nullptr);
  std::string line = "runmsg: ";
  for (DWORD i = 0; i < length; ++i) {
    if (text[i] == '\n') line += '\r';
    line += text[i];
  }
  return line;
}

}  // namespace

SystemFailure device_failure() {
  return {ERROR_GEN_FAILURE, system_line(ERROR_GEN_FAILURE)};
}

SystemFailure disk_full() {
  return {ERROR_DISK_FULL, system_line(ERROR_DISK_FULL)};
}

int severe_exit_code(int number) {
  return static_cast<int>(0xC0000000U + static_cast<unsigned>(number));
}

FakePlatform::FakePlatform(std::string input_bytes, platform::DeviceKind input_kind)
    : input(std::move(input_bytes)), kind(input_kind) {
  active = this;
  begin_run();
  platform::Ops& ops = platform::ops();
  ops.read = fake_read;
  ops.write = fake_write;
  ops.seek = fake_seek;
  ops.end_file = fake_end_file;
  ops.file_type = fake_file_type;
  ops.file_information = fake_file_information;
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
