// The Win32 backend's entries of the platform table: files and consoles by
// HANDLE, each failure sorted by its GetLastError code, the process heap,
// the stack walk from a CONTEXT, module names and the process's end. The
// file, memory and exit calls go through the backend's own table of system
// calls (system_calls_windows.h).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/backend.h"
#include "platform/system_calls_windows.h"
#include "platform/windows_walk.h"

namespace wavebox::platform {
namespace {

BOOL system_read(HANDLE file, void* buffer, DWORD count, DWORD* done) {
  return ReadFile(file, buffer, count, done, nullptr);
}

BOOL system_write(HANDLE file, const void* buffer, DWORD count, DWORD* done) {
  return WriteFile(file, buffer, count, done, nullptr);
}

BOOL system_seek(HANDLE file, LONGLONG distance, DWORD method, LONGLONG* position) {
  LARGE_INTEGER move;
  move.QuadPart = distance;
  LARGE_INTEGER at;
  if (!SetFilePointerEx(file, move, &at, method)) return FALSE;
  *position = at.QuadPart;
  return TRUE;
}

BOOL system_file_size(HANDLE file, LONGLONG* size) {
  LARGE_INTEGER got;
  if (!GetFileSizeEx(file, &got)) return FALSE;
  *size = got.QuadPart;
  return TRUE;
}

BOOL system_read_at(HANDLE file, void* buffer, DWORD count, LONGLONG offset, DWORD* done) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<ULONGLONG>(offset) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<ULONGLONG>(offset) >> 32);
  return ReadFile(file, buffer, count, done, &at);
}

// Both calls are looked up when first used: ReOpenFile came with Vista, and
// NtQueryInformationFile has no import library in every toolchain. Where
// one is missing, the call fails as not supported.
template <typename Function>
Function system_entry(const char* module, const char* name) {
  const HMODULE loaded = GetModuleHandleA(module);
  if (loaded == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(loaded, name)));
}

struct AccessInformation {
  ACCESS_MASK access;
};
struct StatusBlock {
  LONG_PTR status;
  ULONG_PTR information;
};
constexpr int file_access_information = 8;

BOOL system_granted_access(HANDLE file, ACCESS_MASK* access) {
  using Query = LONG(WINAPI*)(HANDLE, StatusBlock*, void*, ULONG, int);
  static const auto query = system_entry<Query>("ntdll.dll", "NtQueryInformationFile");
  if (query == nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  StatusBlock done{};
  AccessInformation information{};
  if (query(file, &done, &information, sizeof information, file_access_information) < 0) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  *access = information.access;
  return TRUE;
}

HANDLE system_reopen(HANDLE file, DWORD access, DWORD share) {
  using Reopen = HANDLE(WINAPI*)(HANDLE, DWORD, DWORD, DWORD);
  static const auto reopen = system_entry<Reopen>("kernel32.dll", "ReOpenFile");
  if (reopen == nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  return reopen(file, access, share, 0);
}

// The table's entries are of the compiler's own calling convention; the
// Win32 calls they stand for are WINAPI on 32-bit Windows.
BOOL system_end_file(HANDLE file) {
  return SetEndOfFile(file);
}

BOOL system_set_end(HANDLE file, LONGLONG length) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = length;
  return SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end);
}

DWORD system_file_type(HANDLE file) {
  return GetFileType(file);
}

BOOL system_file_information(HANDLE file, BY_HANDLE_FILE_INFORMATION* information) {
  return GetFileInformationByHandle(file, information);
}

BOOL system_file_information_of_class(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                      void* information, DWORD size) {
  return GetFileInformationByHandleEx(file, kind, information, size);
}

BOOL system_close(HANDLE file) {
  return CloseHandle(file);
}

HANDLE system_create(const char* path, DWORD access, DWORD share, DWORD creation,
                     DWORD attributes) {
  return CreateFileA(path, access, share, nullptr, creation, attributes, nullptr);
}

void* system_allocate(std::size_t size) {
  return HeapAlloc(GetProcessHeap(), 0, size != 0 ? size : 1);
}

void* system_reallocate(void* block, std::size_t size) {
  if (block == nullptr) return system_allocate(size);
  return HeapReAlloc(GetProcessHeap(), 0, block, size != 0 ? size : 1);
}

void system_release(void* block) {
  if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

void system_exit_process(UINT status) {
  ExitProcess(status);
}

constexpr Ops system_ops = {
    .read = system_read,
    .write = system_write,
    .seek = system_seek,
    .end_file = system_end_file,
    .set_end = system_set_end,
    .file_size = system_file_size,
    .read_at = system_read_at,
    .granted_access = system_granted_access,
    .reopen = system_reopen,
    .file_type = system_file_type,
    .file_information = system_file_information,
    .file_information_of_class = system_file_information_of_class,
    .create = system_create,
    .close = system_close,
    .allocate = system_allocate,
    .reallocate = system_reallocate,
    .release = system_release,
    .exit_process = system_exit_process,
};

Ops current_ops = system_ops;

// Codes that wavebox finds itself, with the customer bit that keeps them
// apart from the system's: a connected file whose name another process took
// away or gave to another file. Their texts are the platform lines for them.
constexpr DWORD removed_elsewhere = 0x20000001;
constexpr DWORD replaced_elsewhere = 0x20000002;
// A connected file changed in place by another process, a file that is one
// of the run's standard streams, a file another unit of the run holds, a
// disk or volume opened by its device name to be written.
constexpr DWORD changed_elsewhere = 0x20000003;
constexpr DWORD standard_stream = 0x20000004;
constexpr DWORD held_here = 0x20000005;
constexpr DWORD block_device = 0x20000006;

const char* own_text(DWORD code) {
  switch (code) {
    case removed_elsewhere:
      return "The file was moved or deleted by another process.\r\n";
    case replaced_elsewhere:
      return "The file was replaced by another process.\r\n";
    case changed_elsewhere:
      return "The file was changed by another process.\r\n";
    case standard_stream:
      return "The file is one of this run's own standard streams.\r\n";
    case held_here:
      return "The file is held by this run already.\r\n";
    case block_device:
      return "The file is a block device.\r\n";
    default:
      return nullptr;
  }
}

bool is_standard(Handle handle) {
  return handle == standard_input || handle == standard_output || handle == standard_error;
}

ErrorKind kind_of(DWORD code) {
  switch (code) {
    case removed_elsewhere:
      return ErrorKind::removed_by_another_process;
    case replaced_elsewhere:
      return ErrorKind::replaced_by_another_process;
    case changed_elsewhere:
      return ErrorKind::changed_by_another_process;
    case standard_stream:
      return ErrorKind::standard_stream_of_this_run;
    case held_here:
      return ErrorKind::held_by_this_run;
    case block_device:
      return ErrorKind::block_device;
    case ERROR_SUCCESS:
      return ErrorKind::other;  // a failure that left no code is still a failure
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ErrorKind::not_found;
    case ERROR_TOO_MANY_OPEN_FILES:
      return ErrorKind::too_many_open;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return ErrorKind::access_denied;
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_UNIT:
      return ErrorKind::no_device;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return ErrorKind::exists;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return ErrorKind::bad_name;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return ErrorKind::locked_by_another_process;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return ErrorKind::broken_pipe;
    case ERROR_HANDLE_EOF:
      return ErrorKind::end_of_input;
    case ERROR_OPERATION_ABORTED:
      return ErrorKind::aborted;
    default:
      return ErrorKind::other;
  }
}

Outcome failure_of(DWORD code) {
  // No code at all: a device that failed without telling why.
  const DWORD kept = code != ERROR_SUCCESS ? code : ERROR_GEN_FAILURE;
  return {-1, kind_of(code), static_cast<int>(kept)};
}

Outcome last_failure() {
  return failure_of(GetLastError());
}

Outcome handle_outcome(HANDLE opened) {
  if (opened == INVALID_HANDLE_VALUE) return last_failure();
  return {static_cast<long long>(reinterpret_cast<std::intptr_t>(opened)), ErrorKind::none, 0};
}

DWORD creation_of(Disposition disposition) {
  switch (disposition) {
    case Disposition::open_existing:
      return OPEN_EXISTING;
    case Disposition::create_new:
      return CREATE_NEW;
    case Disposition::create_always:
    case Disposition::scratch:
      return CREATE_ALWAYS;
    case Disposition::open_always:
    default:
      return OPEN_ALWAYS;
  }
}

// A name of the given length as a C string, on the process heap.
char* terminated_copy(const char* name, std::size_t length) {
  auto* copy = static_cast<char*>(allocate(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, name, length);
  copy[length] = '\0';
  return copy;
}

}  // namespace

// The standard streams are named by 0, 1 and 2, which are never real
// handles; they are looked up at each use, so that a replaced standard
// error is seen at once.
HANDLE os_handle(Handle handle) {
  switch (handle.value) {
    case 0:
      return GetStdHandle(STD_INPUT_HANDLE);
    case 1:
      return GetStdHandle(STD_OUTPUT_HANDLE);
    case 2:
      return GetStdHandle(STD_ERROR_HANDLE);
    default:
      return reinterpret_cast<HANDLE>(handle.value);
  }
}

Ops& ops() {
  return current_ops;
}

const Ops& default_ops() {
  return system_ops;
}

void reset_ops() {
  current_ops = system_ops;
}

int native_code_of(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::none:
      return ERROR_SUCCESS;
    case ErrorKind::not_found:
      return ERROR_FILE_NOT_FOUND;
    case ErrorKind::access_denied:
    case ErrorKind::not_permitted:
    case ErrorKind::is_folder:
      return ERROR_ACCESS_DENIED;
    case ErrorKind::exists:
      return ERROR_FILE_EXISTS;
    case ErrorKind::bad_name:
      return ERROR_INVALID_NAME;
    case ErrorKind::no_device:
      return ERROR_BAD_UNIT;
    case ErrorKind::too_many_open:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ErrorKind::locked_by_another_process:
      return ERROR_SHARING_VIOLATION;
    case ErrorKind::removed_by_another_process:
      return static_cast<int>(removed_elsewhere);
    case ErrorKind::replaced_by_another_process:
      return static_cast<int>(replaced_elsewhere);
    case ErrorKind::changed_by_another_process:
      return static_cast<int>(changed_elsewhere);
    case ErrorKind::standard_stream_of_this_run:
      return static_cast<int>(standard_stream);
    case ErrorKind::held_by_this_run:
      return static_cast<int>(held_here);
    case ErrorKind::block_device:
      return static_cast<int>(block_device);
    case ErrorKind::broken_pipe:
      return ERROR_BROKEN_PIPE;
    case ErrorKind::end_of_input:
      return ERROR_HANDLE_EOF;
    case ErrorKind::aborted:
      return ERROR_OPERATION_ABORTED;
    case ErrorKind::other:
    default:
      return ERROR_GEN_FAILURE;
  }
}

namespace backend {

Outcome read_some(Handle handle, void* buffer, std::size_t count) {
  // One read asks for at most what a DWORD holds; the caller reads on.
  const DWORD asked = count > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<DWORD>(count);
  DWORD got = 0;
  if (!ops().read(os_handle(handle), buffer, asked, &got)) return last_failure();
  return {static_cast<long long>(got), ErrorKind::none, 0};
}

Outcome write_all(Handle handle, const void* buffer, std::size_t count) {
  const HANDLE target = os_handle(handle);
  const char* next = static_cast<const char*>(buffer);
  std::size_t left = count;
  while (left > 0) {
    const DWORD asked = left > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<DWORD>(left);
    DWORD put = 0;
    Outcome failed{};
    if (!ops().write(target, next, asked, &put)) {
      failed = last_failure();
    } else if (put == 0) {
      failed = failure_of(ERROR_WRITE_FAULT);  // a sink that takes nothing would loop forever
    }
    if (!failed.ok()) {
      failed.value = static_cast<long long>(count - left);  // what did reach the file
      return failed;
    }
    next += put;
    left -= put;
  }
  return {static_cast<long long>(count), ErrorKind::none, 0};
}

Outcome seek_relative(Handle handle, long long delta) {
  LONGLONG at = 0;
  if (!ops().seek(os_handle(handle), delta, FILE_CURRENT, &at)) return last_failure();
  return {at, ErrorKind::none, 0};
}

Outcome truncate_at_position(Handle handle) {
  const Outcome at = backend::seek_relative(handle, 0);
  if (!at.ok()) return at;
  const HANDLE target = os_handle(handle);
  if (!ops().end_file(target)) {
    const DWORD code = GetLastError();
    // Nothing beyond the position, nothing to cut: a standard handle that
    // may not change the file's length (wine's, on a redirected file)
    // still serves.
    LONGLONG size = 0;
    if (ops().file_size(target, &size) && size == at.position()) return at;
    return failure_of(code);
  }
  return at;
}

// The cut is made at a computed length by the file's end-of-file
// information, which leaves the position alone; the position is moved to
// the new end only after. A handle with append access alone cannot set the
// end and fails: its file keeps the bytes.
Outcome take_back(Handle handle, long long count) {
  if (count <= 0) return {0, ErrorKind::none, 0};
  const HANDLE target = os_handle(handle);
  LONGLONG at = 0;
  if (!ops().seek(target, 0, FILE_CURRENT, &at)) return last_failure();
  LONGLONG size = 0;
  if (!ops().file_size(target, &size)) return last_failure();
  if (size != at || count > at) return {0, ErrorKind::none, 0};
  if (!ops().set_end(target, at - count)) return last_failure();
  LONGLONG moved = 0;
  ops().seek(target, at - count, FILE_BEGIN, &moved);
  return {1, ErrorKind::none, 0};
}

Outcome appends(Handle handle) {
  const HANDLE target = os_handle(handle);
  // A handle granted appending without writing: every write lands at the
  // end.
  ACCESS_MASK access = 0;
  if (ops().granted_access(target, &access) && (access & FILE_APPEND_DATA) != 0 &&
      (access & FILE_WRITE_DATA) == 0) {
    return {1, ErrorKind::none, 0};
  }
  // Whether another process could open the file for writing now: a second
  // handle asking to append is refused by the sharing of every handle on
  // the file only when none lets others write. A handle that cannot be
  // opened again (wine's standard handles on a file of the host) cannot
  // tell, and counts as one others may append to.
  const HANDLE again = ops().reopen(target, FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (again != INVALID_HANDLE_VALUE) {
    ops().close(again);
    return {1, ErrorKind::none, 0};
  }
  return {GetLastError() == ERROR_SHARING_VIOLATION ? 0 : 1, ErrorKind::none, 0};
}

Outcome file_size(Handle handle) {
  LONGLONG size = 0;
  if (!ops().file_size(os_handle(handle), &size)) return last_failure();
  return {size, ErrorKind::none, 0};
}

Outcome read_at(Handle handle, long long offset, void* buffer, std::size_t count) {
  // A read at an offset moves a synchronous handle's position: it is put
  // back after.
  const Outcome position = backend::seek_relative(handle, 0);
  if (!position.ok()) return position;
  const HANDLE target = os_handle(handle);
  const DWORD asked = count > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<DWORD>(count);
  DWORD got = 0;
  Outcome read{};
  if (ops().read_at(target, buffer, asked, offset, &got)) {
    read = {static_cast<long long>(got), ErrorKind::none, 0};
  } else if (GetLastError() == ERROR_HANDLE_EOF) {
    read = {0, ErrorKind::none, 0};  // at or beyond the end
  } else {
    read = last_failure();
  }
  LONGLONG back = 0;
  if (!ops().seek(target, position.position(), FILE_BEGIN, &back) && read.ok())
    return last_failure();
  return read;
}

namespace {

// A name in the device namespace that names a device itself, not a file on
// one: \\.\C: or \\.\PhysicalDrive0, not \\.\C:\folder\file.
bool names_a_device(const char* path) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (!separator(path[0]) || !separator(path[1]) || path[2] != '.' || !separator(path[3])) {
    return false;
  }
  for (const char* at = path + 4; *at != '\0'; ++at) {
    if (separator(*at)) return false;
  }
  return path[4] != '\0';
}

}  // namespace

Outcome open_file(const char* path, Disposition disposition, bool read_only, Use use) {
  // Others may read the file while wavebox has it, not write or delete it:
  // a second run in the same folder meets a sharing violation.
  const DWORD access = read_only ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  if (disposition == Disposition::scratch) {
    attributes = FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE;
  }
  const Outcome opened = handle_outcome(
      ops().create(path, access, FILE_SHARE_READ, creation_of(disposition), attributes));
  // A disk or a volume opened by its device name reports itself as a disk
  // file; its bytes are no unit's to write. Nothing has been written yet.
  if (opened.ok() && use == Use::write && names_a_device(path) &&
      ops().file_type(os_handle(opened.handle())) == FILE_TYPE_DISK) {
    ops().close(os_handle(opened.handle()));
    return failure_of(block_device);
  }
  return opened;
}

Outcome lock_connection(Handle /*handle*/) {
  // The share mode of open_file already keeps writers out.
  return {0, ErrorKind::none, 0};
}

Outcome close_file(Handle handle) {
  if (is_standard(handle)) return {0, ErrorKind::none, 0};
  if (!ops().close(os_handle(handle))) return last_failure();
  return {0, ErrorKind::none, 0};
}

Outcome describe(Handle handle, FileIdentity* identity, DeviceKind* kind) {
  const HANDLE target = os_handle(handle);
  SetLastError(ERROR_SUCCESS);
  const DWORD type = ops().file_type(target);
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != ERROR_SUCCESS) return last_failure();
  if (kind != nullptr) {
    *kind = type == FILE_TYPE_DISK   ? DeviceKind::disk
            : type == FILE_TYPE_CHAR ? DeviceKind::character
                                     : DeviceKind::other;
  }
  if (identity != nullptr) {
    BY_HANDLE_FILE_INFORMATION info;
    if (ops().file_information(target, &info)) {
      *identity = {info.dwVolumeSerialNumber,
                   (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    } else if (type != FILE_TYPE_DISK || is_standard(handle)) {
      // Consoles and pipes have no file index, and a standard handle may
      // lack the right to ask for it: the handle itself tells them apart.
      *identity = {~std::uint64_t{0}, reinterpret_cast<std::uintptr_t>(target)};
    } else {
      return last_failure();
    }
  }
  return {0, ErrorKind::none, 0};
}

namespace {

// What a handle tells of its file besides its volume: the file id, the
// times, the size and the links.
struct FileTraits {
  FILE_ID_INFO id;
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
};

bool traits_of(HANDLE file, FileTraits& traits) {
  return ops().file_information_of_class(file, FileIdInfo, &traits.id, sizeof traits.id) &&
         ops().file_information_of_class(file, FileBasicInfo, &traits.basic, sizeof traits.basic) &&
         ops().file_information_of_class(file, FileStandardInfo, &traits.standard,
                                         sizeof traits.standard);
}

bool same_traits(const FileTraits& a, const FileTraits& b) {
  return std::memcmp(&a.id.FileId, &b.id.FileId, sizeof a.id.FileId) == 0 &&
         a.basic.CreationTime.QuadPart == b.basic.CreationTime.QuadPart &&
         a.basic.LastWriteTime.QuadPart == b.basic.LastWriteTime.QuadPart &&
         a.basic.ChangeTime.QuadPart == b.basic.ChangeTime.QuadPart &&
         a.standard.EndOfFile.QuadPart == b.standard.EndOfFile.QuadPart &&
         a.standard.NumberOfLinks == b.standard.NumberOfLinks;
}

}  // namespace

Outcome same_file(Handle handle, Handle other) {
  const HANDLE first = os_handle(handle);
  const HANDLE second = os_handle(other);
  BY_HANDLE_FILE_INFORMATION a;
  BY_HANDLE_FILE_INFORMATION b;
  if (ops().file_information(first, &a) && ops().file_information(second, &b)) {
    const bool same = a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                      a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    return {same ? 1 : 0, ErrorKind::none, 0};
  }
  // A standard handle that wine made from a host file tells no volume, so
  // GetFileInformationByHandle fails on it; its file id, times, size and
  // links still tell it, and agree all together only for one file.
  FileTraits of_first;
  FileTraits of_second;
  if (!traits_of(first, of_first) || !traits_of(second, of_second)) return last_failure();
  return {same_traits(of_first, of_second) ? 1 : 0, ErrorKind::none, 0};
}

Outcome identify_path(const char* path, FileIdentity* identity) {
  // A query: no access asked, so no open of the file elsewhere is in the way.
  const HANDLE query = ops().create(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL);
  if (query == INVALID_HANDLE_VALUE) return last_failure();
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = ops().file_information(query, &info) != 0;
  const Outcome failed = known ? Outcome{} : last_failure();
  ops().close(query);
  if (!known) return failed;
  if (identity != nullptr) {
    *identity = {info.dwVolumeSerialNumber,
                 (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  }
  return {0, ErrorKind::none, 0};
}

Outcome full_path(const char* name, std::size_t length, char* out, std::size_t capacity) {
  if (capacity == 0 || capacity > 0xFFFFFFFFu) return failure_of(ERROR_FILENAME_EXCED_RANGE);
  char* terminated = terminated_copy(name, length);
  if (terminated == nullptr) return failure_of(ERROR_NOT_ENOUGH_MEMORY);
  const DWORD written = GetFullPathNameA(terminated, static_cast<DWORD>(capacity), out, nullptr);
  const Outcome failed = written == 0 ? last_failure() : Outcome{};
  release(terminated);
  if (written == 0) return failed;
  // Too small a buffer: the answer is the size needed, its NUL included.
  if (written >= capacity) return failure_of(ERROR_FILENAME_EXCED_RANGE);
  return {static_cast<long long>(written), ErrorKind::none, 0};
}

std::size_t error_text(int native, char* out, std::size_t capacity) {
  if (capacity < 2) return 0;
  // The system's own text, its CR LF line end included, as it comes; the
  // codes wavebox finds itself have texts of its own, in the same form.
  char text[1024];
  DWORD length = 0;
  if (const char* own = own_text(static_cast<DWORD>(native))) {
    length = static_cast<DWORD>(std::strlen(own));
    std::memcpy(text, own, length);
  } else {
    length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                            static_cast<DWORD>(native), 0, text, sizeof text, nullptr);
  }
  if (length == 0) return 0;
  const std::size_t kept = length < capacity ? length : capacity - 1;
  std::memcpy(out, text, kept);
  out[kept] = '\0';
  return kept;
}

void* allocate(std::size_t size) {
  return ops().allocate(size);
}

void* reallocate(void* block, std::size_t size) {
  return ops().reallocate(block, size);
}

void release(void* block) {
  ops().release(block);
}

// Called through platform::capture_stack: the walk leaves out this frame and
// that one.
std::size_t capture_stack(void** frames, std::size_t capacity, bool* reached_end) {
  bool end = false;
  std::size_t count = 0;
  if (const CONTEXT* fault = windows::fault_context_of_this_thread()) {
    // Reporting a processor exception: the walk starts at the faulting
    // instruction, from the registers the exception left.
    CONTEXT from = *fault;
    count = windows::walk_from(from, frames, capacity, 0, &end);
  } else {
    CONTEXT here;
    RtlCaptureContext(&here);
    count = windows::walk_from(here, frames, capacity, 2, &end);
  }
  if (reached_end != nullptr) *reached_end = end;
  return count;
}

bool can_capture_stack() {
  return true;
}

void exit_process(int status) {
  // The full 32-bit value: 0xC0000000 plus the number after a severe end.
  ops().exit_process(static_cast<UINT>(status));
}

void abort_process() {
  // What the C library's abort leaves: status 3, no report of the system's.
  TerminateProcess(GetCurrentProcess(), 3);
  ExitProcess(3);
}

namespace {

// What a thread of start_thread runs: the routine and its argument, on the
// process heap until the thread has them.
struct ThreadStart {
  void* (*routine)(void*);
  void* argument;
};

DWORD WINAPI run_thread(void* start) {
  const ThreadStart taken = *static_cast<ThreadStart*>(start);
  release(start);
  taken.routine(taken.argument);
  return 0;
}

}  // namespace

Outcome start_thread(void* (*routine)(void*), void* argument, std::size_t stack_size) {
  auto* start = static_cast<ThreadStart*>(allocate(sizeof(ThreadStart)));
  if (start == nullptr) return failure_of(ERROR_NOT_ENOUGH_MEMORY);
  *start = {routine, argument};
  const HANDLE thread = CreateThread(nullptr, stack_size, run_thread, start, 0, nullptr);
  if (thread == nullptr) {
    const Outcome failed = last_failure();
    release(start);
    return failed;
  }
  CloseHandle(thread);  // detached: nobody waits for it
  return {0, ErrorKind::none, 0};
}

void wait_for_exit() {
  for (;;) Sleep(INFINITE);
}

void sleep_milliseconds(int milliseconds) {
  Sleep(milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0);
}

void give_up_time_slice() {
  SwitchToThread();
}

bool terminal_hung_up(Handle /*handle*/) {
  // A console that goes away ends the process through the close event.
  return false;
}

bool module_of(const void* address, char* name, std::size_t capacity, std::uintptr_t* base) {
  if (capacity == 0) return false;
  // The region's allocation base is the module's load address; nothing is
  // allocated, so this serves the fault path too.
  MEMORY_BASIC_INFORMATION region;
  if (VirtualQuery(address, &region, sizeof region) == 0 || region.Type != MEM_IMAGE ||
      region.AllocationBase == nullptr) {
    return false;
  }
  char path[MAX_PATH + 1];
  const DWORD length =
      GetModuleFileNameA(static_cast<HMODULE>(region.AllocationBase), path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  path[length] = '\0';
  const char* file = path;
  for (const char* at = path; *at != '\0'; ++at) {
    if (*at == '\\' || *at == '/') file = at + 1;
  }
  std::size_t kept = std::strlen(file);
  if (kept >= capacity) kept = capacity - 1;
  std::memcpy(name, file, kept);
  name[kept] = '\0';
  *base = reinterpret_cast<std::uintptr_t>(region.AllocationBase);
  return true;
}

Outcome open_for_append(const char* path) {
  // Append access alone: every write lands at the end, so blocks from runs
  // that share a log never overwrite each other.
  return handle_outcome(ops().create(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL));
}

namespace {

// The handle standard error was before a file took its place; nullptr while
// there is none. Read by whichever thread shows a message.
std::atomic<HANDLE> kept_standard_error{nullptr};

// Whether a handle can stand for itself beside the standard streams' names:
// a real handle, never 0, 1 or 2, nor INVALID_HANDLE_VALUE.
bool keepable(HANDLE handle) {
  const auto value = reinterpret_cast<std::intptr_t>(handle);
  return handle != INVALID_HANDLE_VALUE && (value < 0 || value > standard_error.value);
}

}  // namespace

Outcome replace_standard_error(Handle handle) {
  // The handle becomes standard error and stays open as such; one that
  // cannot take its place is closed, as it is of no further use.
  const HANDLE before = GetStdHandle(STD_ERROR_HANDLE);
  if (!SetStdHandle(STD_ERROR_HANDLE, os_handle(handle))) {
    const Outcome failed = last_failure();
    ops().close(os_handle(handle));
    return failed;
  }
  // SetStdHandle leaves the handle it replaces open: it is kept as it is.
  if (kept_standard_error.load() == nullptr && keepable(before)) kept_standard_error.store(before);
  return {standard_error.value, ErrorKind::none, 0};
}

Handle original_standard_error() {
  const HANDLE kept = kept_standard_error.load();
  return kept != nullptr ? Handle{reinterpret_cast<std::intptr_t>(kept)} : standard_error;
}

Outcome guard_standard_handles() {
  // A closed standard stream is no handle at all on Windows: using it fails,
  // and no file opened later can take its place.
  return {0, ErrorKind::none, 0};
}

void ignore_write_signals() {
  // A write to a pipe without reader fails as a write on Windows already.
}

}  // namespace backend
}  // namespace wavebox::platform
