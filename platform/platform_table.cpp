// The platform table in force and the free functions of platform.h and
// signals.h, each a call of its entry; the defaults are the backend's own.
#include "platform/platform_table.h"

#include "platform/backend.h"

namespace wavebox::platform {
namespace {

// Designated initialisers must follow the declaration order of PlatformTable, so a new entry goes
// at the same place in both. An entry left out here would compile as a null pointer, and its free
// function would then call through null. Being constexpr, the table is ready before any
// constructor of a static object runs.
constexpr PlatformTable backend_table = {
    .read_some = backend::read_some,
    .write_all = backend::write_all,
    .seek_relative = backend::seek_relative,
    .truncate_at_position = backend::truncate_at_position,
    .take_back = backend::take_back,
    .appends = backend::appends,
    .file_size = backend::file_size,
    .read_at = backend::read_at,
    .open_file = backend::open_file,
    .lock_connection = backend::lock_connection,
    .close_file = backend::close_file,
    .describe = backend::describe,
    .identify_path = backend::identify_path,
    .same_file = backend::same_file,
    .full_path = backend::full_path,
    .error_text = backend::error_text,
    .open_for_append = backend::open_for_append,
    .replace_standard_error = backend::replace_standard_error,
    .original_standard_error = backend::original_standard_error,
    .guard_standard_handles = backend::guard_standard_handles,
    .ignore_write_signals = backend::ignore_write_signals,
    .terminal_hung_up = backend::terminal_hung_up,
    .allocate = backend::allocate,
    .reallocate = backend::reallocate,
    .release = backend::release,
    .start_thread = backend::start_thread,
    .wait_for_exit = backend::wait_for_exit,
    .sleep_milliseconds = backend::sleep_milliseconds,
    .give_up_time_slice = backend::give_up_time_slice,
    .exit_process = backend::exit_process,
    .abort_process = backend::abort_process,
    .capture_stack = backend::capture_stack,
    .can_capture_stack = backend::can_capture_stack,
    .module_of = backend::module_of,
    .install_fault_handlers = backend::install_fault_handlers,
    .run_guarded = backend::run_guarded,
    .start_console_event_thread = backend::start_console_event_thread,
    .hold_console_events = backend::hold_console_events,
    .take_held_console_events = backend::take_held_console_events,
    .in_console_signal_handler = backend::in_console_signal_handler,
    .console_event_watched = backend::console_event_watched,
    .has_handler_function = backend::has_handler_function,
    .suppress_crash_reports = backend::suppress_crash_reports,
    .set_floating_point_defaults = backend::set_floating_point_defaults,
    .floating_point_state = backend::floating_point_state,
};

// A copy made at compile time, so even early static constructors can call through it. Entries are
// plain pointers read afresh at each call: a replacement takes effect with the next call, and
// nothing synchronises a change with calls on other threads.
PlatformTable live = backend_table;

}  // namespace

PlatformTable& live_table() {
  return live;
}
// A replacement that wants the real operation calls it through this table; calling the free
// function of the same name would lead back to the replacement without end.
const PlatformTable& default_table() {
  return backend_table;
}
// Assigns in place, so a reference taken from live_table() earlier stays valid and sees the
// defaults again.
void reset_table() {
  live = backend_table;
}

Outcome read_some(Handle handle, void* buffer, std::size_t count) {
  return live.read_some(handle, buffer, count);
}
// A failed Outcome can still carry progress: in the web backend, 10 bytes of which 4 got out
// before the error give value 10 - 6 = 4.
Outcome write_all(Handle handle, const void* buffer, std::size_t count) {
  return live.write_all(handle, buffer, count);
}
Outcome seek_relative(Handle handle, long long delta) {
  return live.seek_relative(handle, delta);
}
Outcome truncate_at_position(Handle handle) {
  return live.truncate_at_position(handle);
}
// Success does not mean that something was cut, so look at value. In the web backend, with size
// and position both 100, a count of 8 cuts the file to 92 and gives 1; with the position at 60 it
// gives 0 and leaves the file alone.
Outcome take_back(Handle handle, long long count) {
  return live.take_back(handle, count);
}
Outcome appends(Handle handle) {
  return live.appends(handle);
}
Outcome file_size(Handle handle) {
  return live.file_size(handle);
}
Outcome read_at(Handle handle, long long offset, void* buffer, std::size_t count) {
  return live.read_at(handle, offset, buffer, count);
}
Outcome open_file(const char* path, Disposition disposition, bool read_only, Use use) {
  return live.open_file(path, disposition, read_only, use);
}
Outcome lock_connection(Handle handle) {
  return live.lock_connection(handle);
}
Outcome close_file(Handle handle) {
  return live.close_file(handle);
}
Outcome describe(Handle handle, FileIdentity* identity, DeviceKind* kind) {
  return live.describe(handle, identity, kind);
}
Outcome identify_path(const char* path, FileIdentity* identity) {
  return live.identify_path(path, identity);
}
Outcome same_file(Handle handle, Handle other) {
  return live.same_file(handle, other);
}
Outcome full_path(const char* name, std::size_t length, char* out, std::size_t capacity) {
  return live.full_path(name, length, out, capacity);
}
std::size_t error_text(int native, char* out, std::size_t capacity) {
  return live.error_text(native, out, capacity);
}
Outcome open_for_append(const char* path) {
  return live.open_for_append(path);
}
// The stream takes over the handle: the web backend closes a file put there earlier when another
// replaces it.
Outcome replace_standard_error(Handle handle) {
  return live.replace_standard_error(handle);
}
// The answer changes with replace_standard_error, so a handle fetched before a replacement may
// name the new file afterwards.
Handle original_standard_error() {
  return live.original_standard_error();
}
Outcome guard_standard_handles() {
  return live.guard_standard_handles();
}
void ignore_write_signals() {
  live.ignore_write_signals();
}
bool terminal_hung_up(Handle handle) {
  return live.terminal_hung_up(handle);
}
// Replace allocate, reallocate and release as a set, and with no blocks outstanding: a block
// obtained through one table may be freed through another.
void* allocate(std::size_t size) {
  return live.allocate(size);
}
void* reallocate(void* block, std::size_t size) {
  return live.reallocate(block, size);
}
void release(void* block) {
  live.release(block);
}
Outcome start_thread(void* (*routine)(void*), void* argument, std::size_t stack_size) {
  return live.start_thread(routine, argument, stack_size);
}
void wait_for_exit() {
  live.wait_for_exit();
}
void sleep_milliseconds(int milliseconds) {
  live.sleep_milliseconds(milliseconds);
}
void give_up_time_slice() {
  live.give_up_time_slice();
}
bool can_capture_stack() {
  return live.can_capture_stack();
}
// Check the result before reading name or base; the web backend returns false and writes neither.
bool module_of(const void* address, char* name, std::size_t capacity, std::uintptr_t* base) {
  return live.module_of(address, name, capacity, base);
}
void install_fault_handlers(FaultHandler handler) {
  live.install_fault_handlers(handler);
}
bool run_guarded(void (*routine)(void*), void* argument) {
  return live.run_guarded(routine, argument);
}
Outcome start_console_event_thread(EventHandler on_event) {
  return live.start_console_event_thread(on_event);
}
void hold_console_events() {
  live.hold_console_events();
}
void take_held_console_events() {
  live.take_held_console_events();
}
bool in_console_signal_handler() {
  return live.in_console_signal_handler();
}
bool console_event_watched(ConsoleEvent event) {
  return live.console_event_watched(event);
}
bool has_handler_function(ConsoleEvent event) {
  return live.has_handler_function(event);
}
void suppress_crash_reports() {
  live.suppress_crash_reports();
}
void set_floating_point_defaults() {
  live.set_floating_point_defaults();
}
FloatingPointState floating_point_state() {
  return live.floating_point_state();
}

// A frame of its own, never a tail call: the backend's walk leaves out its
// own frame and this one, so that the rows start at the caller.
__attribute__((noinline)) std::size_t capture_stack(void** frames, std::size_t capacity,
                                                    bool* reached_end) {
  // Keeping the count in a local leaves work to do after the call. With callers A and B above this
  // frame, a call turned into a jump would drop this frame, and the walk would leave out A in its
  // place.
  const std::size_t count = live.capture_stack(frames, capacity, reached_end);
  // Emits no instruction, but the compiler must keep it after the call, which therefore cannot
  // become the last action.
  __asm__ volatile("" ::: "memory");
  return count;
}

void exit_process(int status) {
  live.exit_process(status);
  backend::exit_process(status);  // a replaced exit that returns must not let the caller go on
  // Holds only because the backend's exit does not return; reaching this point would be undefined
  // behaviour.
  __builtin_unreachable();
}

// Works as exit_process does: a replacement can observe the abort, but by returning it cannot keep
// the process alive.
void abort_process() {
  live.abort_process();
  backend::abort_process();
  __builtin_unreachable();
}

}  // namespace wavebox::platform
