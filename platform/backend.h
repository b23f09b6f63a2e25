// The entries each backend implements, each of the type of its function in
// platform.h or signals.h and by its name: the defaults of the platform
// table. Seen by the backends and the table alone; everyone else calls
// platform.h (or replaces an entry).
#pragma once

#include "platform/platform.h"
#include "platform/signals.h"

namespace wavebox::platform::backend {

// platform.h
decltype(platform::read_some) read_some;
// decltype of a function gives its function type, so this declares a function, not a variable. A
// backend definition with other parameters would be a separate overload and leave this entry
// undefined.
decltype(platform::write_all) write_all;
decltype(platform::seek_relative) seek_relative;
decltype(platform::truncate_at_position) truncate_at_position;
decltype(platform::take_back) take_back;
decltype(platform::appends) appends;
decltype(platform::file_size) file_size;
decltype(platform::read_at) read_at;
decltype(platform::open_file) open_file;
decltype(platform::lock_connection) lock_connection;
decltype(platform::close_file) close_file;
decltype(platform::describe) describe;
decltype(platform::identify_path) identify_path;
decltype(platform::same_file) same_file;
decltype(platform::full_path) full_path;
decltype(platform::error_text) error_text;
decltype(platform::open_for_append) open_for_append;
decltype(platform::replace_standard_error) replace_standard_error;
decltype(platform::original_standard_error) original_standard_error;
decltype(platform::guard_standard_handles) guard_standard_handles;
decltype(platform::ignore_write_signals) ignore_write_signals;
decltype(platform::terminal_hung_up) terminal_hung_up;
decltype(platform::allocate) allocate;
decltype(platform::reallocate) reallocate;
decltype(platform::release) release;
// The Linux event code calls this through live_table(), so a replaced entry can refuse the thread
// and bring on the fallback to signal handlers.
decltype(platform::start_thread) start_thread;
decltype(platform::wait_for_exit) wait_for_exit;
decltype(platform::sleep_milliseconds) sleep_milliseconds;
decltype(platform::give_up_time_slice) give_up_time_slice;
decltype(platform::exit_process) exit_process;
decltype(platform::abort_process) abort_process;
decltype(platform::capture_stack) capture_stack;
decltype(platform::can_capture_stack) can_capture_stack;
decltype(platform::module_of) module_of;

// signals.h
decltype(platform::install_fault_handlers) install_fault_handlers;
decltype(platform::run_guarded) run_guarded;
// On Linux, call it before other threads start: they inherit the mask that blocks the console
// signals. Signals already ignored stay out of the set.
decltype(platform::start_console_event_thread) start_console_event_thread;
// On Linux, if the wake signal still cannot be sent after 100 one-millisecond pauses, the hold is
// dropped and take_held_console_events does nothing.
decltype(platform::hold_console_events) hold_console_events;
// Needs a hold in force. The Linux version looks with sigpending, which consumes nothing, so a
// second call would pass the same events on again.
decltype(platform::take_held_console_events) take_held_console_events;
// The Linux flag is per thread, and stays false for events taken by sigwaitinfo.
decltype(platform::in_console_signal_handler) in_console_signal_handler;
decltype(platform::console_event_watched) console_event_watched;
decltype(platform::has_handler_function) has_handler_function;
decltype(platform::suppress_crash_reports) suppress_crash_reports;
decltype(platform::set_floating_point_defaults) set_floating_point_defaults;
decltype(platform::floating_point_state) floating_point_state;

}  // namespace wavebox::platform::backend
