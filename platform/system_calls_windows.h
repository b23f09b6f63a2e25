// The Win32 system calls beneath the backend's entries of the platform table:
// the file calls and the memory and process calls that can fail. Private to
// the Win32 backend and its own test, which gives the backend answers of the
// system's it cannot have otherwise; the layers above and the other tests go
// through platform.h and the platform table.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>

#include "platform/platform.h"

namespace wavebox::platform {

// The HANDLE behind a handle: the standard streams are looked up at each
// use, so that a replaced standard error is seen at once.
HANDLE os_handle(Handle handle);

// The file calls return FALSE (or INVALID_HANDLE_VALUE) on failure and leave
// the cause for GetLastError, as the Win32 call each stands for does; the
// allocations return nullptr. Output parameters come last.
struct Ops {
  BOOL (*read)(HANDLE file, void* buffer, DWORD count, DWORD* done);
  BOOL (*write)(HANDLE file, const void* buffer, DWORD count, DWORD* done);
  BOOL (*seek)(HANDLE file, LONGLONG distance, DWORD method, LONGLONG* position);
  BOOL (*end_file)(HANDLE file);  // SetEndOfFile
  // Sets the file's length without moving the position
  // (SetFileInformationByHandle's end-of-file information).
  BOOL (*set_end)(HANDLE file, LONGLONG length);
  BOOL (*file_size)(HANDLE file, LONGLONG* size);
  // ReadFile at an offset (an OVERLAPPED one), which on a synchronous
  // handle moves the position behind the bytes read.
  BOOL (*read_at)(HANDLE file, void* buffer, DWORD count, LONGLONG offset, DWORD* done);
  // The access the handle was granted (NtQueryInformationFile's
  // FileAccessInformation).
  BOOL (*granted_access)(HANDLE file, ACCESS_MASK* access);
  // ReOpenFile: a second handle on the same file, by this access and share
  // mode.
  HANDLE (*reopen)(HANDLE file, DWORD access, DWORD share);
  // GetFileType; FILE_TYPE_UNKNOWN with a code set is a failure.
  DWORD (*file_type)(HANDLE file);
  BOOL (*file_information)(HANDLE file, BY_HANDLE_FILE_INFORMATION* information);
  // GetFileInformationByHandleEx, for what a handle tells of its file when
  // file_information cannot (no volume known).
  BOOL(*file_information_of_class)
  (HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information, DWORD size);
  HANDLE (*create)(const char* path, DWORD access, DWORD share, DWORD creation, DWORD attributes);
  BOOL (*close)(HANDLE file);
  void* (*allocate)(std::size_t size);
  void* (*reallocate)(void* block, std::size_t size);
  void (*release)(void* block);
  // Ends the process at once with the full 32-bit code.
  void (*exit_process)(UINT status);
};

// The table in force. Tests replace entries and put the defaults back with
// reset_ops().
Ops& ops();
const Ops& default_ops();
void reset_ops();

}  // namespace wavebox::platform
