// The one table of wavebox's platform operations, the same on every backend:
// each function of platform.h and signals.h is an entry, each entry can be
// replaced (tests inject faults and feed input here), and the free functions
// call the entry in force. Each backend fills the defaults and sorts its own
// error codes into ErrorKind inside them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "platform/signals.h"

namespace wavebox::platform {

struct PlatformTable {
  // Files and streams.
  Outcome (*read_some)(Handle handle, void* buffer, std::size_t count);
  Outcome (*write_all)(Handle handle, const void* buffer, std::size_t count);
  Outcome (*seek_relative)(Handle handle, long long delta);
  Outcome (*truncate_at_position)(Handle handle);
  Outcome (*take_back)(Handle handle, long long count);
  Outcome (*appends)(Handle handle);
  Outcome (*file_size)(Handle handle);
  Outcome (*read_at)(Handle handle, long long offset, void* buffer, std::size_t count);
  Outcome (*open_file)(const char* path, Disposition disposition, bool read_only, Use use);
  Outcome (*lock_connection)(Handle handle);
  Outcome (*close_file)(Handle handle);
  Outcome (*describe)(Handle handle, FileIdentity* identity, DeviceKind* kind);
  Outcome (*identify_path)(const char* path, FileIdentity* identity);
  Outcome (*same_file)(Handle handle, Handle other);
  Outcome (*full_path)(const char* name, std::size_t length, char* out, std::size_t capacity);
  std::size_t (*error_text)(int native, char* out, std::size_t capacity);
  Outcome (*open_for_append)(const char* path);
  Outcome (*replace_standard_error)(Handle handle);
  Handle (*original_standard_error)();
  Outcome (*guard_standard_handles)();
  void (*ignore_write_signals)();
  bool (*terminal_hung_up)(Handle handle);

  // Memory.
  void* (*allocate)(std::size_t size);
  void* (*reallocate)(void* block, std::size_t size);
  void (*release)(void* block);

  // Threads, waiting and the process.
  Outcome (*start_thread)(void* (*routine)(void*), void* argument, std::size_t stack_size);
  void (*wait_for_exit)();
  void (*sleep_milliseconds)(int milliseconds);
  void (*give_up_time_slice)();
  // Both end the process; should a replaced one return, the backend's own
  // end follows.
  void (*exit_process)(int status);
  void (*abort_process)();

  // The stack walk and the modules.
  std::size_t (*capture_stack)(void** frames, std::size_t capacity, bool* reached_end);
  bool (*can_capture_stack)();
  bool (*module_of)(const void* address, char* name, std::size_t capacity, std::uintptr_t* base);

  // Faults, console events, crash reports and floating point.
  void (*install_fault_handlers)(FaultHandler handler);
  bool (*run_guarded)(void (*routine)(void*), void* argument);
  Outcome (*start_console_event_thread)(EventHandler on_event);
  void (*hold_console_events)();
  void (*take_held_console_events)();
  bool (*in_console_signal_handler)();
  bool (*console_event_watched)(ConsoleEvent event);
  bool (*has_handler_function)(ConsoleEvent event);
  void (*suppress_crash_reports)();
  void (*set_floating_point_defaults)();
  FloatingPointState (*floating_point_state)();
};

// The table in force, which tests change entry by entry; the backend's own
// entries; and the return to those.
PlatformTable& live_table();
const PlatformTable& default_table();
void reset_table();

}  // namespace wavebox::platform
