// Shell commands a test asks about the machine.
#include "tests/support/shell.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/child_process.h"

namespace wavebox::testing {

// Runs commands through the shell and turns the outcome into a yes or no, the printed text, or a
// reason to skip, for which strace_skip_reason relies on command_succeeds.
bool command_succeeds(const std::string& command) {
  const std::string quiet = "(" + command + ") >/dev/null 2>&1";
  const int status = std::system(quiet.c_str());
  // -1 is system()'s own failure, not a wait status, so it is ruled out before the macros.
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  // Just one line end goes: "a\n\n" comes back as "a\n".
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string strace_skip_reason() {
  if (wavebox_is_emulated()) {
    return "skipped: under the emulator strace would fail or hold the emulator's calls, not "
           "wavebox's";
  }
  if (!command_succeeds("command -v strace")) {
    return "skipped: strace is not installed (Debian package strace)";
  }
  if (!command_succeeds("strace -f -o /dev/null -e trace=none true")) {
    return "skipped: strace cannot trace a child here (no ptrace)";
  }
  return "";
}

}  // namespace wavebox::testing
