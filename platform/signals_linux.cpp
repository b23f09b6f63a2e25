// Signal handlers on an alternate stack that make each fault signal into
// its exception code, the thread that makes console signals into events (and
// the handlers that do it where that thread cannot wait for them), and the
// SSE control register: the Linux backend's entries for them. The signal
// calls here are set-up made once, which fails only for arguments that are
// not valid. Starting the event thread can fail, and goes through the
// platform table.
#include <fenv.h>
#include <pthread.h>
#include <semaphore.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstddef>

#include "platform/backend.h"
#include "platform/platform_table.h"

namespace wavebox::platform::backend {
namespace {

FaultHandler fault_handler = nullptr;

// The reporting path runs here when the ordinary stack is exhausted.
constexpr std::size_t alternate_stack_size = std::size_t{256} * 1024;
alignas(16) char alternate_stack[alternate_stack_size];

// The main thread's stack, and how far below it a fault still counts as
// running off its end (the kernel keeps a guard gap there).
std::uintptr_t stack_low = 0;
std::uintptr_t stack_high = 0;
constexpr std::uintptr_t guard_span = 1u << 20;

constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGTRAP, SIGILL, SIGFPE};

// The kernel reports a fault in the guard below the main stack as an
// ordinary SEGV_MAPERR; the handler's look at the address makes it a code of
// its own.
constexpr int in_stack_guard = -1;

// Which exception a fault signal stands for: the signal, and the si_codes
// that choose the exception; a row that lists none takes the signal's other
// codes. Faults arrive with a positive si_code (a signal sent by a process
// takes its default action instead), so 0 ends the list.
struct SignalCause {
  int signal;
  std::uint32_t code;
  int codes[2] = {};

  constexpr bool takes_other_codes() const { return codes[0] == 0; }
  constexpr bool lists(int si_code) const {
    return si_code != 0 && (codes[0] == si_code || codes[1] == si_code);
  }
};

namespace exception = exception_code;
constexpr SignalCause signal_causes[] = {
    {SIGSEGV, exception::access_violation},
    {SIGSEGV, exception::stack_overflow, {in_stack_guard}},
    {SIGBUS, exception::datatype_misalignment, {BUS_ADRALN}},
    {SIGBUS, exception::in_page_error},
    {SIGTRAP, exception::breakpoint}, // int3 is SI_KERNEL
    {SIGTRAP, exception::single_step, {TRAP_TRACE}},
    {SIGILL, exception::privileged_instruction, {ILL_PRVOPC, ILL_PRVREG}},
    {SIGILL, exception::illegal_instruction},
    {SIGFPE, exception::integer_divide_by_zero, {FPE_INTDIV}},
    {SIGFPE, exception::integer_overflow, {FPE_INTOVF}},
    {SIGFPE, exception::float_divide_by_zero, {FPE_FLTDIV}},
    {SIGFPE, exception::float_inexact_result, {FPE_FLTRES}},
    {SIGFPE, exception::float_invalid_operation}, // FPE_FLTINV
    {SIGFPE, exception::float_overflow, {FPE_FLTOVF}},
    {SIGFPE, exception::float_underflow, {FPE_FLTUND}},
};

// Each signal and si_code must choose one row.
consteval bool causes_are_distinct() {
  for (const SignalCause &row : signal_causes) {
    for (const SignalCause &other : signal_causes) {
      if (&row == &other || row.signal != other.signal)
        continue;
      if (row.takes_other_codes() && other.takes_other_codes())
        return false;
      for (const int si_code : row.codes) {
        if (other.lists(si_code))
          return false;
      }
    }
  }
  return true;
}
static_assert(causes_are_distinct(),
              "two rows claim the same fault signal and code");

// The exception code that stands for a fault signal; any signal without a
// row is a noncontinuable exception.
std::uint32_t exception_code_of(int signal, int si_code) {
  std::uint32_t chosen = exception::noncontinuable_exception;
  for (const SignalCause &row : signal_causes) {
    if (row.signal != signal)
      continue;
    if (row.lists(si_code))
      return row.code;
    if (row.takes_other_codes())
      chosen = row.code;
  }
  return chosen;
}

// A fault inside a guarded routine jumps back to run_guarded.
sigjmp_buf guarded_escape;
volatile sig_atomic_t guarding = 0;

// With the stack unknown, a stack overflow is reported as an access violation.
// The extent comes from the stack limit, below an address near the top of
// the stack: this function's own frame, called on the main thread at
// start-up. Asking the thread library instead reads /proc/self/maps, a
// tenth of a millisecond of every start. The frame lies a few pages below
// the true top (the program's arguments and environment are above it), so
// the extent found lies that much lower; a fault up to guard_span below it
// still counts, and the kernel's guard gap is no wider. Only an unlimited
// stack, which has no such extent, is left to the thread library.
__attribute__((noinline)) void find_main_stack() {
  rlimit limit{};
  const auto top = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < top) {
    stack_high = top;
    stack_low = top - limit.rlim_cur;
    return;
  }
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0)
    return;
  void *low = nullptr;
  std::size_t size = 0;
  if (pthread_attr_getstack(&attributes, &low, &size) == 0) {
    stack_low = reinterpret_cast<std::uintptr_t>(low);
    stack_high = stack_low + size;
  }
  pthread_attr_destroy(&attributes);
}

// Back to the signal's default action, which the next delivery takes.
// sigaction refuses only a signal that cannot be caught, which a signal
// being handled is not.
void restore_default(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
}

#if defined(__x86_64__)
std::uintptr_t program_counter_of(const ucontext_t &context) {
  return static_cast<std::uintptr_t>(context.uc_mcontext.gregs[REG_RIP]);
}

// A misalignment fault leaves alignment checking on; the report must not
// trip over it again.
void leave_alignment_checking() {
  __asm__ volatile("pushfq\n\tandq $~0x40000, (%%rsp)\n\tpopfq" ::
                       : "memory", "cc");
}
#elif defined(__aarch64__)
std::uintptr_t program_counter_of(const ucontext_t &context) {
  return static_cast<std::uintptr_t>(context.uc_mcontext.pc);
}

// ARM has no alignment-check flag that a program turns on.
void leave_alignment_checking() {}
#endif

void on_fault(int signal, siginfo_t *info, void *context) {
  if (info->si_code <= 0) {
    // Sent by a process (kill, sigqueue, tgkill), not raised by an
    // instruction: no processor exception, just the signal's own default.
    // It is taken once this handler returns and unblocks it.
    restore_default(signal);
    raise(signal);
    return;
  }
  leave_alignment_checking();
  if (guarding != 0) {
    guarding = 0;
    siglongjmp(guarded_escape, 1);
  }
  FaultRecord fault;
  fault.native_code = signal;
  fault.native_detail = info->si_code;
  fault.address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  fault.instruction = program_counter_of(*static_cast<ucontext_t *>(context));
  fault.stack_overflow = signal == SIGSEGV && stack_low != 0 &&
                         fault.address < stack_high &&
                         fault.address + guard_span >= stack_low;
  fault.code = exception_code_of(signal, fault.stack_overflow ? in_stack_guard
                                                              : info->si_code);
  if (fault_handler != nullptr && fault_handler(fault) == FaultAnswer::handled)
    return;
  // Default handling: the instruction runs again, faults again, and the
  // signal's default action ends the process.
  restore_default(signal);
  // A trap has already let its instruction pass and will not come again:
  // send it anew, to be taken by its default once the handler returns.
  if (signal == SIGTRAP)
    raise(signal);
}

// The signal that brings each console event.
struct EventSignal {
  ConsoleEvent event;
  int signal;
};
constexpr EventSignal event_signals[] = {
    {ConsoleEvent::control_c, SIGINT},
    {ConsoleEvent::control_break, SIGQUIT},
    {ConsoleEvent::window_close, SIGHUP},
};

// The signal of an event.
int signal_of_event(ConsoleEvent event) {
  for (const EventSignal &row : event_signals) {
    if (row.event == event)
      return row.signal;
  }
  return 0;
}

// The row of a signal, or nullptr for one that brings no event.
const EventSignal *row_of_signal(int signal) {
  for (const EventSignal &row : event_signals) {
    if (row.signal == signal)
      return &row;
  }
  return nullptr;
}

// Runs the program's own handler function for the signal, as the standard
// library would; does nothing for the default or ignore.
void run_handler_function(int signal) {
  struct sigaction current {};
  if (sigaction(signal, nullptr, &current) != 0)
    return;
  if (current.sa_flags & SA_SIGINFO) {
    siginfo_t info{};
    info.si_signo = signal;
    current.sa_sigaction(signal, &info, nullptr);
  } else if (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN) {
    current.sa_handler(signal);
  }
}

sigset_t console_signals;
constexpr std::size_t event_thread_stack_size = std::size_t{256} * 1024;
std::atomic<EventHandler> event_handler{nullptr};

// Hands one console signal to the run-time; one it leaves alone goes to the
// program's own handler function.
void pass_on(int signal) {
  const EventSignal *row = row_of_signal(signal);
  const EventHandler on_event = event_handler.load();
  if (row == nullptr || on_event == nullptr || !on_event(row->event))
    run_handler_function(signal);
}

// Where no thread can wait for them, or its wait fails, the console signals
// are taken by this handler on the thread they interrupt. The run-time is
// told (in_console_signal_handler) that it must neither allocate nor free.
thread_local bool in_event_handler = false;

void on_console_signal(int signal, siginfo_t *, void *) {
  const int saved_errno = errno;
  in_event_handler = true;
  pass_on(signal);
  in_event_handler = false;
  errno = saved_errno;
}

// One handler at a time on a thread: the others wait while it runs. A read
// or write it interrupts and returns to goes on (SA_RESTART).
void install_event_handlers() {
  struct sigaction action {};
  action.sa_sigaction = on_console_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  action.sa_mask = console_signals;
  for (const EventSignal &row : event_signals) {
    if (sigismember(&console_signals, row.signal) == 1)
      sigaction(row.signal, &action, nullptr);
  }
}

// The event thread and the normal end. At the normal end the main thread
// asks the thread to stop taking events (hold_console_events) and waits
// until it has: an event the thread has taken by then is handled to its end
// first, and every later one stays pending for the main thread's last look.
// The wake signal is blocked in the event thread alone and sent to it alone;
// sent from outside it keeps its default action.
bool event_thread_started = false;
bool events_held = false;
std::atomic<bool> hold_asked{false};
pthread_t event_thread;
sem_t event_thread_ready; // the thread knows itself and has blocked the wake
                          // signal
sem_t hold_posted;        // wakes a thread that waits by signal handlers
sem_t hold_taken;         // the thread takes no more events

int wake_signal() { return SIGRTMIN; }

// How often the wake signal is sent again, a millisecond apart, before the
// normal end goes on without the thread's hold.
constexpr int wake_attempts = 100;

// sem_wait gives way to each signal handler that returns.
void wait_for_post(sem_t &semaphore) {
  while (sem_wait(&semaphore) != 0 && errno == EINTR) {
  }
}

// Takes the events with sigwaitinfo until the normal end asks for the hold
// (true), or the wait fails (false), which it then does not retry.
bool take_events_by_waiting() {
  sigset_t waited = console_signals;
  sigaddset(&waited, wake_signal());
  for (;;) {
    siginfo_t info{};
    const int signal = sigwaitinfo(&waited, &info);
    if (signal < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    if (signal != wake_signal()) {
      pass_on(signal);
    } else if (info.si_pid != getpid()) {
      // Sent by another process: the signal's default action, as if the
      // thread did not wait for it. (The C library shows pthread_kill's own
      // SI_TKILL as SI_USER, so the sender's pid alone tells.)
      restore_default(signal);
      sigset_t sent;
      sigemptyset(&sent);
      sigaddset(&sent, signal);
      pthread_sigmask(SIG_UNBLOCK, &sent, nullptr);
      raise(signal);
    } else if (hold_asked.load()) {
      return true;
    }
  }
}

// A thread whose wait failed (a sandbox that refuses it) takes the events
// by signal handlers instead, on itself alone, and sleeps until the hold.
void take_events_by_handlers() {
  install_event_handlers();
  pthread_sigmask(SIG_UNBLOCK, &console_signals, nullptr);
  wait_for_post(hold_posted);
  // Once this returns no handler runs here any more.
  pthread_sigmask(SIG_BLOCK, &console_signals, nullptr);
}

void *receive_events(void *handler) {
  event_handler.store(reinterpret_cast<EventHandler>(handler));
  event_thread = pthread_self();
  sigset_t wake;
  sigemptyset(&wake);
  sigaddset(&wake, wake_signal());
  pthread_sigmask(SIG_BLOCK, &wake, nullptr);
  sem_post(&event_thread_ready);
  if (take_events_by_waiting()) {
    // Alive until the normal end has sent its wake signal: a stray one may
    // have come first, and a signal cannot be sent to a thread that ended.
    wait_for_post(hold_posted);
  } else {
    take_events_by_handlers();
  }
  sem_post(&hold_taken);
  return nullptr;
}

} // namespace

void install_fault_handlers(FaultHandler handler) {
  fault_handler = handler;
  find_main_stack();
  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  // Refused only for a stack below the system's minimum or a call made on
  // the alternate stack itself, neither of which start-up can meet. Were it
  // refused, the handlers would run on the ordinary stack: every fault would
  // still be reported but a stack overflow, which leaves no stack to run the
  // handler on and so ends the process by its signal, unreported.
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_sigaction = on_fault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  // Refused only for a signal that cannot be caught, which these are not;
  // one refused would keep its default action: the fault ends the process
  // unreported.
  for (const int signal : fault_signals)
    sigaction(signal, &action, nullptr);
}

Outcome start_console_event_thread(EventHandler on_event) {
  event_handler.store(on_event);
  sigemptyset(&console_signals);
  for (const EventSignal &row : event_signals) {
    const int signal = row.signal;
    // One that the caller ignored (nohup, a script's background job) stays
    // ignored: a blocked signal would be kept for sigwait instead.
    struct sigaction inherited {};
    if (sigaction(signal, nullptr, &inherited) == 0 &&
        !(inherited.sa_flags & SA_SIGINFO) && inherited.sa_handler == SIG_IGN) {
      continue;
    }
    sigaddset(&console_signals, signal);
  }
  if (sigisemptyset(&console_signals) == 1)
    return {}; // nothing to wait for
  // Refused only for a value beyond SEM_VALUE_MAX.
  sem_init(&event_thread_ready, 0, 0);
  sem_init(&hold_posted, 0, 0);
  sem_init(&hold_taken, 0, 0);
  // Blocked here, before the thread exists, so that every thread inherits it.
  // (The mask calls refuse only an unknown request.)
  pthread_sigmask(SIG_BLOCK, &console_signals, nullptr);
  if (live_table()
          .start_thread(receive_events, reinterpret_cast<void *>(on_event),
                        event_thread_stack_size)
          .ok()) {
    event_thread_started = true;
    return {};
  }
  // Without the thread (the process limit reached) the signals are taken
  // by handlers on the main thread, which is then the only one.
  install_event_handlers();
  pthread_sigmask(SIG_UNBLOCK, &console_signals, nullptr);
  return {};
}

void hold_console_events() {
  if (events_held || sigisemptyset(&console_signals) == 1)
    return;
  events_held = true;
  if (!event_thread_started) {
    // The handlers run on this thread: blocked here, none runs any more.
    pthread_sigmask(SIG_BLOCK, &console_signals, nullptr);
    return;
  }
  hold_asked.store(true);
  wait_for_post(event_thread_ready);
  sem_post(&hold_posted);
  // The thread ends only after the hold, so a refusal means the signal
  // could not be queued: the user's queue of pending signals is full
  // (RLIMIT_SIGPENDING, another process's signals). It is asked again for a
  // while; a thread that cannot be woken is not waited for, and the claim
  // on the run's end alone keeps its event and the normal end apart.
  for (int attempt = 0; pthread_kill(event_thread, wake_signal()) != 0;
       ++attempt) {
    if (attempt == wake_attempts) {
      events_held = false;
      return;
    }
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
  wait_for_post(hold_taken);
}

void take_held_console_events() {
  sigset_t pending;
  if (!events_held || sigpending(&pending) != 0)
    return;
  for (const EventSignal &row : event_signals) {
    if (sigismember(&console_signals, row.signal) == 1 &&
        sigismember(&pending, row.signal) == 1) {
      pass_on(row.signal);
    }
  }
}

bool in_console_signal_handler() { return in_event_handler; }

bool run_guarded(void (*routine)(void *), void *argument) {
  if (sigsetjmp(guarded_escape, 1) != 0)
    return false;
  guarding = 1;
  routine(argument);
  guarding = 0;
  return true;
}

bool console_event_watched(ConsoleEvent event) {
  const int signal = signal_of_event(event);
  return signal != 0 && sigismember(&console_signals, signal) == 1;
}

bool has_handler_function(ConsoleEvent event) {
  const int signal = signal_of_event(event);
  struct sigaction current {};
  if (signal == 0)
    return false;
  if (sigaction(signal, nullptr, &current) != 0)
    return false;
  // wavebox's own handler, where no thread takes the events, is no
  // handler of the program's.
  if (current.sa_flags & SA_SIGINFO) {
    return current.sa_sigaction != nullptr &&
           current.sa_sigaction != on_console_signal;
  }
  return current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
}

// The report a crash leaves here is the core file.
void suppress_crash_reports() {
  // Lowering a limit is always allowed.
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

#if defined(__x86_64__)
void set_floating_point_defaults() {
  feclearexcept(FE_ALL_EXCEPT);
  fedisableexcept(FE_ALL_EXCEPT);
  fesetround(FE_TONEAREST);
  // No flush-to-zero (bit 15), no denormals-are-zero (bit 6).
  _mm_setcsr(_mm_getcsr() & ~(0x8000u | 0x0040u));
}

FloatingPointState floating_point_state() {
  const unsigned csr = _mm_getcsr();
  FloatingPointState state;
  state.all_exceptions_masked =
      (csr & 0x1F80u) == 0x1F80u && fegetexcept() == 0;
  state.round_to_nearest = (csr & 0x6000u) == 0 && fegetround() == FE_TONEAREST;
  state.flush_to_zero = (csr & 0x8000u) != 0;
  state.denormals_are_zero = (csr & 0x0040u) != 0;
  return state;
}
#elif defined(__aarch64__)
// FPCR: rounding mode in bits 23-22 (0: to nearest), flush-to-zero bit 24,
// default-NaN bit 25 (off: a NaN operand's payload is handed on), the trap
// enables in bits 8-12 and 15.
constexpr std::uint64_t fpcr_rounding = 0x3u << 22;
constexpr std::uint64_t fpcr_flush_to_zero = 1u << 24;
constexpr std::uint64_t fpcr_default_nan = 1u << 25;
constexpr std::uint64_t fpcr_traps = 0x9F00u;

std::uint64_t read_fpcr() {
  std::uint64_t fpcr = 0;
  __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
  return fpcr;
}

void set_floating_point_defaults() {
  feclearexcept(FE_ALL_EXCEPT);
  const std::uint64_t fpcr =
      read_fpcr() &
      ~(fpcr_rounding | fpcr_flush_to_zero | fpcr_default_nan | fpcr_traps);
  __asm__ volatile("msr fpcr, %0" ::"r"(fpcr));
}

FloatingPointState floating_point_state() {
  const std::uint64_t fpcr = read_fpcr();
  FloatingPointState state;
  state.all_exceptions_masked = (fpcr & fpcr_traps) == 0;
  state.round_to_nearest =
      (fpcr & fpcr_rounding) == 0 && fegetround() == FE_TONEAREST;
  state.flush_to_zero = (fpcr & fpcr_flush_to_zero) != 0;
  // Flush-to-zero on ARM flushes inputs and outputs alike.
  state.denormals_are_zero = state.flush_to_zero;
  state.default_nan = (fpcr & fpcr_default_nan) != 0;
  return state;
}
#endif

} // namespace wavebox::platform::backend
