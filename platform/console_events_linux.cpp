// Console events on Linux: the thread that makes console signals into
// events (and the handlers that do it where that thread cannot wait for
// them), the hold at the normal end, and the program's own handler
// functions. Starting the event thread can fail, and goes through the
// platform table.
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#include "platform/backend.h"
#include "platform/platform_table.h"
#include "platform/signal_defaults_linux.h"

namespace wavebox::platform::backend {
namespace {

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
  for (const EventSignal& row : event_signals) {
    if (row.event == event) return row.signal;
  }
  return 0;
}

// The row of a signal, or nullptr for one that brings no event.
const EventSignal* row_of_signal(int signal) {
  for (const EventSignal& row : event_signals) {
    if (row.signal == signal) return &row;
  }
  return nullptr;
}

// Runs the program's own handler function for the signal, as the standard
// library would; does nothing for the default or ignore.
void run_handler_function(int signal) {
  struct sigaction current {};
  if (sigaction(signal, nullptr, &current) != 0) return;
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
  const EventSignal* row = row_of_signal(signal);
  const EventHandler on_event = event_handler.load();
  if (row == nullptr || on_event == nullptr || !on_event(row->event)) run_handler_function(signal);
}

// Where no thread can wait for them, or its wait fails, the console signals
// are taken by this handler on the thread they interrupt. The run-time is
// told (in_console_signal_handler) that it must neither allocate nor free.
thread_local bool in_event_handler = false;

void on_console_signal(int signal, siginfo_t*, void*) {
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
  for (const EventSignal& row : event_signals) {
    if (sigismember(&console_signals, row.signal) == 1) sigaction(row.signal, &action, nullptr);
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
sem_t event_thread_ready;  // the thread knows itself and has blocked the wake signal
sem_t hold_posted;         // wakes a thread that waits by signal handlers
sem_t hold_taken;          // the thread takes no more events

int wake_signal() {
  return SIGRTMIN;
}

// How often the wake signal is sent again, a millisecond apart, before the
// normal end goes on without the thread's hold.
constexpr int wake_attempts = 100;

// sem_wait gives way to each signal handler that returns.
void wait_for_post(sem_t& semaphore) {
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
      if (errno == EINTR) continue;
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

void* receive_events(void* handler) {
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

}  // namespace

Outcome start_console_event_thread(EventHandler on_event) {
  event_handler.store(on_event);
  sigemptyset(&console_signals);
  for (const EventSignal& row : event_signals) {
    const int signal = row.signal;
    // One that the caller ignored (nohup, a script's background job) stays
    // ignored: a blocked signal would be kept for sigwait instead.
    struct sigaction inherited {};
    if (sigaction(signal, nullptr, &inherited) == 0 && !(inherited.sa_flags & SA_SIGINFO) &&
        inherited.sa_handler == SIG_IGN) {
      continue;
    }
    sigaddset(&console_signals, signal);
  }
  if (sigisemptyset(&console_signals) == 1) return {};  // nothing to wait for
  // Refused only for a value beyond SEM_VALUE_MAX.
  sem_init(&event_thread_ready, 0, 0);
  sem_init(&hold_posted, 0, 0);
  sem_init(&hold_taken, 0, 0);
  // Blocked here, before the thread exists, so that every thread inherits it.
  // (The mask calls refuse only an unknown request.)
  pthread_sigmask(SIG_BLOCK, &console_signals, nullptr);
  if (live_table()
          .start_thread(receive_events, reinterpret_cast<void*>(on_event), event_thread_stack_size)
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
  if (events_held || sigisemptyset(&console_signals) == 1) return;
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
  for (int attempt = 0; pthread_kill(event_thread, wake_signal()) != 0; ++attempt) {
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
  if (!events_held || sigpending(&pending) != 0) return;
  for (const EventSignal& row : event_signals) {
    if (sigismember(&console_signals, row.signal) == 1 && sigismember(&pending, row.signal) == 1) {
      pass_on(row.signal);
    }
  }
}

bool in_console_signal_handler() {
  return in_event_handler;
}

bool console_event_watched(ConsoleEvent event) {
  const int signal = signal_of_event(event);
  return signal != 0 && sigismember(&console_signals, signal) == 1;
}

bool has_handler_function(ConsoleEvent event) {
  const int signal = signal_of_event(event);
  struct sigaction current {};
  if (signal == 0) return false;
  if (sigaction(signal, nullptr, &current) != 0) return false;
  // wavebox's own handler, where no thread takes the events, is no
  // handler of the program's.
  if (current.sa_flags & SA_SIGINFO) {
    return current.sa_sigaction != nullptr && current.sa_sigaction != on_console_signal;
  }
  return current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
}

}  // namespace wavebox::platform::backend
