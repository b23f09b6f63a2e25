// Processor faults on Linux: signal handlers on an alternate stack that make
// each fault signal into its exception code and hand it to the run-time's
// handler, and the guarded run that a fault ends early.
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/resource.h>
#include <ucontext.h>

#include <cstddef>
#include <cstdint>

#include "platform/backend.h"
#include "platform/signal_defaults_linux.h"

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
    {SIGTRAP, exception::breakpoint},  // int3 is SI_KERNEL
    {SIGTRAP, exception::single_step, {TRAP_TRACE}},
    {SIGILL, exception::privileged_instruction, {ILL_PRVOPC, ILL_PRVREG}},
    {SIGILL, exception::illegal_instruction},
    {SIGFPE, exception::integer_divide_by_zero, {FPE_INTDIV}},
    {SIGFPE, exception::integer_overflow, {FPE_INTOVF}},
    {SIGFPE, exception::float_divide_by_zero, {FPE_FLTDIV}},
    {SIGFPE, exception::float_inexact_result, {FPE_FLTRES}},
    {SIGFPE, exception::float_invalid_operation},  // FPE_FLTINV
    {SIGFPE, exception::float_overflow, {FPE_FLTOVF}},
    {SIGFPE, exception::float_underflow, {FPE_FLTUND}},
};

// Each signal and si_code must choose one row.
consteval bool causes_are_distinct() {
  for (const SignalCause& row : signal_causes) {
    for (const SignalCause& other : signal_causes) {
      if (&row == &other || row.signal != other.signal) continue;
      if (row.takes_other_codes() && other.takes_other_codes()) return false;
      for (const int si_code : row.codes) {
        if (other.lists(si_code)) return false;
      }
    }
  }
  return true;
}
static_assert(causes_are_distinct(), "two rows claim the same fault signal and code");

// The exception code that stands for a fault signal; any signal without a
// row is a noncontinuable exception.
std::uint32_t exception_code_of(int signal, int si_code) {
  std::uint32_t chosen = exception::noncontinuable_exception;
  for (const SignalCause& row : signal_causes) {
    if (row.signal != signal) continue;
    if (row.lists(si_code)) return row.code;
    if (row.takes_other_codes()) chosen = row.code;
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
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
  void* low = nullptr;
  std::size_t size = 0;
  if (pthread_attr_getstack(&attributes, &low, &size) == 0) {
    stack_low = reinterpret_cast<std::uintptr_t>(low);
    stack_high = stack_low + size;
  }
  pthread_attr_destroy(&attributes);
}

#if defined(__x86_64__)
std::uintptr_t program_counter_of(const ucontext_t& context) {
  return static_cast<std::uintptr_t>(context.uc_mcontext.gregs[REG_RIP]);
}

// A misalignment fault leaves alignment checking on; the report must not
// trip over it again.
void leave_alignment_checking() {
  __asm__ volatile("pushfq\n\tandq $~0x40000, (%%rsp)\n\tpopfq" ::: "memory", "cc");
}
#elif defined(__aarch64__)
std::uintptr_t program_counter_of(const ucontext_t& context) {
  return static_cast<std::uintptr_t>(context.uc_mcontext.pc);
}

// ARM has no alignment-check flag that a program turns on.
void leave_alignment_checking() {}
#endif

void on_fault(int signal, siginfo_t* info, void* context) {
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
  fault.instruction = program_counter_of(*static_cast<ucontext_t*>(context));
  fault.stack_overflow = signal == SIGSEGV && stack_low != 0 && fault.address < stack_high &&
                         fault.address + guard_span >= stack_low;
  fault.code = exception_code_of(signal, fault.stack_overflow ? in_stack_guard : info->si_code);
  if (fault_handler != nullptr && fault_handler(fault) == FaultAnswer::handled) return;
  // Default handling: the instruction runs again, faults again, and the
  // signal's default action ends the process.
  restore_default(signal);
  // A trap has already let its instruction pass and will not come again:
  // send it anew, to be taken by its default once the handler returns.
  if (signal == SIGTRAP) raise(signal);
}

}  // namespace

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
  for (const int signal : fault_signals) sigaction(signal, &action, nullptr);
}

bool run_guarded(void (*routine)(void*), void* argument) {
  if (sigsetjmp(guarded_escape, 1) != 0) return false;
  guarding = 1;
  routine(argument);
  guarding = 0;
  return true;
}

}  // namespace wavebox::platform::backend
