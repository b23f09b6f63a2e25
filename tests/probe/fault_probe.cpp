// A test program under wavebox's own process entry that faults on demand,
// holds a unit busy for a console event, or reports the start-up state, also
// when start-up itself meets a fault.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/platform_table.h"
#include "platform/signals.h"
#include "runtime/diagnostics.h"
#include "runtime/division_check.h"
#include "runtime/exceptions.h"
#include "runtime/startup.h"
#include "sim/driver/driver.h"
#include "sim/numerics/numerics.h"
#include "textio/connection.h"
#include "textio/record_writer.h"
#include "textio/unit_closing.h"

namespace {

using namespace wavebox;

std::string temp_folder() {
  const char* root = std::getenv("TMPDIR");
  return root != nullptr && *root != '\0' ? root : "/tmp";
}

void say(const std::string& text) {
  platform::write_all(platform::standard_output, text.data(), text.size());
}

// Announces where the faulting routine lies in its module, so that the test
// can find the first traceback row there.
void announce(const void* routine) {
  char module[256];
  std::uintptr_t base = 0;
  platform::module_of(routine, module, sizeof module, &base);
  char line[64];
  std::snprintf(line, sizeof line, "%08lX\n",
                static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(routine) - base));
  say(line);
}

sim::ComplexGrid grid;
volatile int index_beyond = sim::N_MAX + 1;
volatile int zero = 0;
int* volatile nowhere = nullptr;

__attribute__((noinline)) void bad_subscript() {
  grid(index_beyond, 0).re = 1.0f;
}
__attribute__((noinline)) void write_through_null() {
  *nowhere = 1;
}
__attribute__((noinline)) void divide_by_zero() {
  say(std::to_string(100 / zero));
}
#if defined(__x86_64__)
__attribute__((noinline)) void illegal_instruction() {
  __builtin_trap();  // ud2
}
__attribute__((noinline)) void breakpoint() {
  __asm__ volatile("int3");
}
// The trap flag stops the processor after the instruction behind popfq.
__attribute__((noinline)) void single_step() {
  __asm__ volatile("pushfq\n\torq $0x100, (%%rsp)\n\tpopfq\n\tnop" ::: "memory", "cc");
}
__attribute__((noinline)) void misaligned_access() {
  alignas(8) static char bytes[16];
  volatile std::uint32_t* odd = reinterpret_cast<volatile std::uint32_t*>(bytes + 1);
  __asm__ volatile("pushfq\n\torq $0x40000, (%%rsp)\n\tpopfq" ::: "memory", "cc");
  *odd = 1;
}
#elif defined(__aarch64__)
__attribute__((noinline)) void illegal_instruction() {
  __asm__ volatile("udf #0");  // __builtin_trap is a breakpoint here
}
__attribute__((noinline)) void breakpoint() {
  __asm__ volatile("brk #0");
}
// Ordinary loads may be misaligned on ARM; an exclusive load may not.
__attribute__((noinline)) void misaligned_access() {
  alignas(8) static char bytes[16];
  std::uint32_t value = 0;
  __asm__ volatile("ldxr %w0, [%1]" : "=r"(value) : "r"(bytes + 1) : "memory");
  say(std::to_string(value));
}
#endif
// A page whose file has been cut to nothing behind it. Set up apart from
// the read, so that the faulting routine stays short in every build.
volatile char* map_truncated_file() {
  std::string name = temp_folder() + "/wavebox-probe-XXXXXX";
  const int fd = mkstemp(name.data());
  unlink(name.c_str());
  if (ftruncate(fd, 4096) != 0) return nullptr;
  auto* mapped = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
  if (ftruncate(fd, 0) != 0) return nullptr;
  return mapped;
}
__attribute__((noinline)) char read_beyond_mapped_file(volatile char* mapped) {
  return mapped[0];
}
volatile bool deeper = true;
__attribute__((noinline)) int recurse(int depth) {
  volatile char ballast[4096];
  ballast[0] = static_cast<char>(depth);
  return (deeper ? recurse(depth + 1) : 0) + ballast[0];
}

using platform::Handle;
using platform::Outcome;

const platform::PlatformTable& backend = platform::default_table();
platform::PlatformTable& table = platform::live_table();

// A failure of no kind that decides anything, with the backend's code for it.
Outcome failed() {
  return {-1, platform::ErrorKind::other, platform::native_code_of(platform::ErrorKind::other)};
}

// Reports each file as it is closed, by the name its descriptor refers to.
Outcome reporting_close(Handle handle) {
  char link[64], target[512];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", static_cast<int>(handle.value));
  const ssize_t length = readlink(link, target, sizeof target - 1);
  if (length > 0) say("closed " + std::string(target, static_cast<std::size_t>(length)) + "\n");
  return backend.close_file(handle);
}

std::size_t faulting_walk(void**, std::size_t, bool*) {
  *nowhere = 1;
  return 0;
}

double faulty_divide(double dividend, double divisor) {
  return dividend / divisor * (1 + 0x1p-30);
}

// The end of a run racing a console event. Each thread waits for the other
// to reach the point that matters, never for a set time; a handshake that
// has not come after 20 s ends the probe with status 95, which no test
// expects, rather than letting the race go untested.
void await(const std::atomic<bool>& flag) {
  for (int waited_ms = 0; !flag.load(); ++waited_ms) {
    if (waited_ms == 20000) _exit(95);
    usleep(1000);
  }
}

// The run-time's console-event handler, watched: the flag tells that it has
// returned, which it does only when the run is already ending another way.
platform::EventHandler run_time_event_handler = nullptr;
std::atomic<bool> event_stood_down{false};
bool watched_event_handler(platform::ConsoleEvent event) {
  const bool handled = run_time_event_handler(event);
  event_stood_down.store(true);
  return handled;
}
Outcome start_watched_event_thread(void* (*routine)(void*), void* argument,
                                   std::size_t stack_size) {
  run_time_event_handler = reinterpret_cast<platform::EventHandler>(argument);
  return backend.start_thread(routine, reinterpret_cast<void*>(watched_event_handler), stack_size);
}

// Holds the run's normal end after it has claimed the end: a control-C
// arrives while the result file is being closed, and is handled before the
// close goes on.
Outcome close_during_interrupt(Handle handle) {
  kill(getpid(), SIGINT);
  await(event_stood_down);
  return backend.close_file(handle);
}

// Holds the console-event thread in the middle of its line until the main
// thread, ending normally, has found the end claimed and waits.
std::atomic<bool> event_is_writing{false};
std::atomic<bool> main_thread_waits{false};
void watched_wait_for_exit() {
  main_thread_waits.store(true);
  backend.wait_for_exit();
}
Outcome slow_event_write(Handle handle, const void* buffer, std::size_t count) {
  if (gettid() != getpid()) {
    event_is_writing.store(true);
    await(main_thread_waits);
  }
  return backend.write_all(handle, buffer, count);
}

// A terminal that went away: reads fail, and it says it was hung up.
Outcome failing_terminal_read(Handle, void*, std::size_t) {
  return failed();
}
// The hang-up comes when the run, its read failed, asks whether the terminal
// went away: after the failure, and before the run's end is decided.
bool hang_up_follows = true;
std::atomic<bool> hang_up_sent{false};
bool hung_up_terminal(Handle) {
  if (hang_up_follows && !hang_up_sent.exchange(true)) kill(getpid(), SIGHUP);
  return true;
}

// Another program takes Result.txt's name while the run writes it: once
// `records_before_taking` records have reached the file, the file is
// renamed to Moved.txt, and a file of the other program's own takes the
// name ("replace") or none does ("remove").
int records_before_taking = 49;
bool put_newcomer = true;
int result_writes = 0;
// The result file's handle is none of the standard streams'.
bool on_a_file(Handle handle) {
  return handle.value > platform::standard_error.value;
}
Outcome taking_write(Handle handle, const void* buffer, std::size_t count) {
  const Outcome put = backend.write_all(handle, buffer, count);
  if (on_a_file(handle) && ++result_writes == records_before_taking) {
    if (rename("Result.txt", "Moved.txt") != 0) _exit(90);
    if (put_newcomer) {
      const int newcomer = ::open("Result.txt", O_WRONLY | O_CREAT | O_EXCL, 0666);
      if (newcomer < 0 || ::write(newcomer, "the other program's\n", 20) != 20) _exit(91);
      ::close(newcomer);
    }
  }
  return put;
}

// A disk that takes its time inside one write: the record that crosses
// the first page of Result.txt (the hundredth) reaches the file in two
// parts, a second apart, as the kernel copies a write page by page.
constexpr int slow_record = 100;
constexpr std::size_t slow_record_first_part = 20;
Outcome slow_write(Handle handle, const void* buffer, std::size_t count) {
  if (!on_a_file(handle) || ++result_writes != slow_record || count <= slow_record_first_part) {
    return backend.write_all(handle, buffer, count);
  }
  const Outcome first = backend.write_all(handle, buffer, slow_record_first_part);
  if (!first.ok()) return first;
  sleep(1);
  Outcome rest = backend.write_all(handle, static_cast<const char*>(buffer) + first.count(),
                                   count - slow_record_first_part);
  rest.value += first.count();  // written in all, whether the rest failed or not
  return rest;
}

// Another program changes Result.txt in place while the run writes it:
// once `records_before_change` records have reached the file, it empties
// it ("empty"), cuts it to its first ten records ("cut"), copies a file of
// its own over it ("copy", as cp does: emptied, then written), or
// overwrites its first bytes without changing its size ("overwrite").
std::string_view change_made = "empty";
constexpr int records_before_change = 49;
Outcome changing_write(Handle handle, const void* buffer, std::size_t count) {
  const Outcome put = backend.write_all(handle, buffer, count);
  if (on_a_file(handle) && ++result_writes == records_before_change) {
    const bool keep_size = change_made == "overwrite" || change_made == "cut";
    const int other = ::open("Result.txt", keep_size ? O_WRONLY : O_WRONLY | O_TRUNC);
    if (other < 0) _exit(90);
    static constexpr char others[] = "the other program's\n";
    const bool done = change_made == "cut"     ? ::ftruncate(other, off_t{10} * 41) == 0
                      : change_made == "empty" ? true
                      : change_made == "copy"  ? ::write(other, others, 20) == 20
                                               : ::pwrite(other, others, 20, 0) == 20;
    if (!done) _exit(91);
    ::close(other);
  }
  return put;
}

// Another program appends a line to the log on the run's standard output
// right after the run's first record reached it, through an open of its
// own, as a second writer of a shared log does.
const char* shared_log = nullptr;
bool appended = false;
Outcome appending_write(Handle handle, const void* buffer, std::size_t count) {
  const Outcome put = backend.write_all(handle, buffer, count);
  if (handle == platform::standard_output && !appended) {
    appended = true;
    const int other = ::open(shared_log, O_WRONLY | O_APPEND);
    if (other < 0 || ::write(other, "another program's line\n", 23) != 23) _exit(92);
    ::close(other);
  }
  return put;
}

// A system that cannot start one more thread.
Outcome no_thread(void* (*)(void*), void*, std::size_t) {
  return failed();
}

// A root without /dev/null: no open of the platform's reaches it.
Outcome not_found() {
  return {-1, platform::ErrorKind::not_found,
          platform::native_code_of(platform::ErrorKind::not_found)};
}
Outcome open_without_null_device(const char* path, platform::Disposition disposition,
                                 bool read_only, platform::Use use) {
  if (std::string_view(path) == "/dev/null") return not_found();
  return backend.open_file(path, disposition, read_only, use);
}
Outcome append_without_null_device(const char* path) {
  if (std::string_view(path) == "/dev/null") return not_found();
  return backend.open_for_append(path);
}

// Faults that start-up meets; they must be in place before it runs.
void inject_start_up_faults(std::string_view command) {
  if (command == "no-event-thread") table.start_thread = no_thread;
  if (command == "no-null-device") {
    table.open_file = open_without_null_device;
    table.open_for_append = append_without_null_device;
  }
  if (command == "interrupt-during-normal-end") table.start_thread = start_watched_event_thread;
}

// Tells on standard error what became of a write to standard output and a
// read from standard input.
void try_standard_streams() {
  const auto tell = [](const char* stream, const platform::Outcome& done, const char* what) {
    const std::string line =
        std::string(stream) + ": " + (done.ok() ? what : std::strerror(done.native)) + "\n";
    platform::write_all(platform::standard_error, line.data(), line.size());
  };
  tell("standard output", platform::write_all(platform::standard_output, "leaked\n", 7), "written");
  char byte = 0;
  tell("standard input", platform::read_some(platform::standard_input, &byte, 1), "read");
}

void program_interrupt_handler(int) {
  say("the program's own handler\n");
  _exit(7);
}

int run(std::string_view command, const char* argument) {
  if (command == "subscript") {
    announce(reinterpret_cast<const void*>(bad_subscript));
    bad_subscript();
  } else if (command == "null-write") {
    announce(reinterpret_cast<const void*>(write_through_null));
    write_through_null();
  } else if (command == "divide-by-zero") {
    announce(reinterpret_cast<const void*>(divide_by_zero));
    divide_by_zero();
  } else if (command == "illegal-instruction") {
    announce(reinterpret_cast<const void*>(illegal_instruction));
    illegal_instruction();
  } else if (command == "breakpoint") {
    announce(reinterpret_cast<const void*>(breakpoint));
    breakpoint();
#if defined(__x86_64__)
  } else if (command == "single-step") {  // a program cannot step itself on ARM
    announce(reinterpret_cast<const void*>(single_step));
    single_step();
#endif
  } else if (command == "misaligned") {
    announce(reinterpret_cast<const void*>(misaligned_access));
    misaligned_access();
  } else if (command == "in-page") {
    announce(reinterpret_cast<const void*>(read_beyond_mapped_file));
    volatile char* mapped = map_truncated_file();
    if (mapped != nullptr) say(std::to_string(read_beyond_mapped_file(mapped)));
  } else if (command == "recursion") {
    return recurse(0);
  } else if (command == "other-code") {
    runtime::dispatch_processor_exception({0xE06D7363u, 0});
  } else if (command == "fault-in-walk") {
    table.capture_stack = faulting_walk;
    runtime::issue_diagnostic(runtime::code::no_memory);
  } else if (command == "hold-unit") {
    // Units 1 and 2 on files; unit 1 stays inside a statement.
    table.close_file = reporting_close;
    const std::string folder = argument != nullptr ? argument : temp_folder();
    textio::open_unit(2, folder + "/free.txt", "Replace");
    textio::open_unit(1, folder + "/busy.txt", "Replace");
    textio::RecordWriter held = textio::begin_list_output(1);
    held.put_text("started", 7);
    say("holding\n");
    for (;;) pause();
  } else if (command == "no-event-thread") {
    say("waiting\n");
    for (;;) pause();
  } else if (command == "no-null-device") {
    // A file opened now must not take a standard descriptor's number.
    const std::string folder = argument != nullptr ? argument : temp_folder();
    const std::string file = folder + "/file.txt";
    platform::open_file(file.c_str(), platform::Disposition::create_always, false,
                        platform::Use::write);
    try_standard_streams();
  } else if (command == "own-interrupt-handler") {
    signal(SIGINT, program_interrupt_handler);
    say("waiting\n");
    for (;;) pause();
  } else if (command == "interrupt-during-normal-end") {
    table.close_file = close_during_interrupt;
    const std::string folder = argument != nullptr ? argument : temp_folder();
    textio::open_unit(1, folder + "/Result.txt", "Replace");
    return runtime::finish_run_time();
  } else if (command == "normal-end-during-interrupt") {
    table.write_all = slow_event_write;
    table.wait_for_exit = watched_wait_for_exit;
    kill(getpid(), SIGINT);
    await(event_is_writing);
    return runtime::finish_run_time();
  } else if (command == "terminal-gone") {
    // The read fails at once; the hang-up signal comes after it, or never
    // when the argument says so.
    table.read_some = failing_terminal_read;
    table.terminal_hung_up = hung_up_terminal;
    hang_up_follows = argument == nullptr || std::string_view(argument) != "no-hang-up";
    sim::run_driver(sim::simulation_state());
  } else if (command == "floating-point") {
    const platform::FloatingPointState state = platform::floating_point_state();
    volatile double tiny = 0x1p-1022;
    volatile double half = 0.5;
    const double subnormal = tiny * half;
    say(std::string("masked ") + (state.all_exceptions_masked ? "yes" : "no") + "\nnearest " +
        (state.round_to_nearest ? "yes" : "no") + "\nflush-to-zero " +
        (state.flush_to_zero ? "yes" : "no") + "\ndenormals-are-zero " +
        (state.denormals_are_zero ? "yes" : "no") + "\nsubnormal kept " +
        (subnormal == 0x1p-1023 ? "yes" : "no") + "\n");
    volatile double one = 1.0, nothing = 0.0;
    say(std::string("division by zero gives infinity ") + (one / nothing > 1e308 ? "yes" : "no") +
        "\n");
  } else if (command == "take-name") {
    // The whole run in the current folder; the argument says what takes
    // the result file's name.
    put_newcomer = argument == nullptr || std::string_view(argument) != "remove";
    table.write_all = taking_write;
    sim::run_driver(sim::simulation_state());
  } else if (command == "change-result") {
    // The whole run in the current folder; the argument says how another
    // program changes the result file.
    if (argument != nullptr) change_made = argument;
    table.write_all = changing_write;
    sim::run_driver(sim::simulation_state());
  } else if (command == "slow-record") {
    // The whole run in the current folder, on a disk slow inside a record.
    table.write_all = slow_write;
    sim::run_driver(sim::simulation_state());
  } else if (command == "append-to-log") {
    // The whole run; the argument names the log on standard output.
    shared_log = argument;
    if (shared_log == nullptr) return 2;
    table.write_all = appending_write;
    sim::run_driver(sim::simulation_state());
  } else if (command == "flawed-divide") {
    // The whole run, on a processor whose divide fails the check.
    runtime::set_division_for_check(faulty_divide);
    sim::run_driver(sim::simulation_state());
  } else if (command == "core-limit") {
    rlimit limit{};
    getrlimit(RLIMIT_CORE, &limit);
    say("core limit " + std::to_string(limit.rlim_cur) + "\n");
  } else {
    say("unknown probe command\n");
    return 2;
  }
  return runtime::finish_run_time();
}

}  // namespace

int main(int argc, char** argv) {
  inject_start_up_faults(argc > 1 ? argv[1] : "");
  runtime::start_run_time(textio::close_all_units);
  run(argc > 1 ? argv[1] : "", argc > 2 ? argv[2] : nullptr);
  return runtime::finish_run_time();
}
