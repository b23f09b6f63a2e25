// The process entry: the run-time's start-up with the text layer's closer,
// the run driver, then the normal end, whose result is the exit
// status. `--help` and `--version` are answered before any of that, as every
// Unix command answers them.
#include <cstdio>
#include <string_view>

#include "runtime/console_events.h"
#include "runtime/startup.h"
#include "sim/driver/driver.h"
#include "sim/numerics/numerics.h"
#include "textio/unit_closing.h"
#include "textio/unit_table.h"
#if defined(__wasi__)
#include "snapshots_web.h"
#endif

namespace {

constexpr std::string_view usage_text =
    "Usage: wavebox [--help | --version]\n"
    "\n"
    "Follows a particle in a box through one period of its phase: asks for an\n"
    "energy level n, advances sin(n*pi*x)*sin(n*pi*y) on an 11 x 11 grid with\n"
    "90000 forward-Euler steps and writes the real part to Result.txt in the\n"
    "current folder (121 lines, replacing an older file).\n"
    "\n"
    "The dialogue: \" Energy level?\", type n and Enter; \" Result is saved as\n"
    "Result.txt\" and \" Press any key to continue\", type a number and Enter.\n"
    "\n"
    "Environment: RTE_READ, RTE_PRINT, RTE_DISABLE_STACK_TRACE,\n"
    "RTE_DIAGNOSTIC_LOG_FILE, RTE_DISABLE_DIAGNOSTIC_DISPLAY, RTEUNIT0,\n"
    "RTE_NOERROR_DIALOGS, RTE_RUN_FLAWED_PENTIUM, RTE_IGNORE_EXCEPTIONS,\n"
    "WAVEBOX_STEP_PATH.\n"
    "\n"
    "Exit status: 0 done; 130, 1, 2 control-C, control-BREAK, window closed;\n"
    "otherwise the number of the severe diagnostic shown, modulo 256.\n"
    "\n"
    "Any other argument is ignored. The manual: man wavebox.\n";

constexpr std::string_view version_text = "wavebox " WAVEBOX_VERSION "\n";

// Writes the answer; a status that says whether it reached standard output
// (38, the number of wavebox's own write error, when it did not, with the C
// library's reason on standard error).
int answer(std::string_view text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  if (written && std::fflush(stdout) == 0) return 0;
  std::perror("wavebox: cannot write to standard output");
  return 38;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace wavebox;
  if (argc > 1) {
    const std::string_view option = argv[1];
    if (option == "--help" || option == "--version") {
      // A reader that has gone makes the write fail, not the process die.
      runtime::ignore_write_signals();
      return answer(option == "--help" ? usage_text : version_text);
    }
  }
  runtime::start_run_time(textio::close_all_units);
#if defined(__wasi__)
  sim::run_driver(sim::simulation_state(), app::snapshot_observer());
#else
  sim::run_driver(sim::simulation_state());
#endif
  return runtime::end_run_normally();
}
