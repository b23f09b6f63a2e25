// Reads a child's state from /proc to wait until it sleeps in a given call.
#include "tests/support/process_state.h"

#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace wavebox::testing {
namespace {

std::string main_thread(pid_t pid) {
  return "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
}

std::string read_whole(const std::string& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The state letter of /proc/.../stat, after the name in parentheses (which
// may hold any character).
bool sleeps(pid_t pid) {
  const std::string stat = read_whole(main_thread(pid) + "/stat");
  const std::size_t close_paren = stat.rfind(')');
  return close_paren != std::string::npos && close_paren + 2 < stat.size() &&
         stat[close_paren + 2] == 'S';
}

bool sleeps_in(pid_t pid, const std::vector<long>& calls) {
  if (!sleeps(pid)) return false;
  std::istringstream syscall(read_whole(main_thread(pid) + "/syscall"));
  std::string first;
  // Unreadable (no ptrace rights here, or a kernel without it): the sleep
  // alone has to do.
  if (!(syscall >> first)) return true;
  long number = -1;
  std::istringstream(first) >> number;
  return std::find(calls.begin(), calls.end(), number) != calls.end();
}

bool has_ended(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// The polls: an emulated program's show as the emulator's own, ppoll.
const std::vector<long> polls = {
#ifdef SYS_poll
    SYS_poll,
#endif
#ifdef SYS_select
    SYS_select,
#endif
    SYS_ppoll, SYS_pselect6};

std::vector<long> polls_and(std::initializer_list<long> more) {
  std::vector<long> calls = polls;
  calls.insert(calls.end(), more);
  return calls;
}

}  // namespace

const std::vector<long>& input_waits() {
  static const std::vector<long> calls = polls_and({SYS_read, SYS_readv});
  return calls;
}

const std::vector<long>& output_waits() {
  static const std::vector<long> calls = polls_and({SYS_write, SYS_writev});
  return calls;
}

::testing::AssertionResult wait_until_sleeping_in(pid_t pid, const std::vector<long>& calls) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline) {
    if (sleeps_in(pid, calls)) return ::testing::AssertionSuccess();
    if (has_ended(pid)) return ::testing::AssertionFailure() << "the run has ended";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return ::testing::AssertionFailure() << "the run never came to sleep in the wait";
}

}  // namespace wavebox::testing
