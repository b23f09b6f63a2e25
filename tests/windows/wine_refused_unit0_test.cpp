// wavebox.exe under wine with RTEUNIT0 naming a file that refuses every
// write (the Linux /dev/full, which wine reports as a full disk): the
// diagnostic reaches the standard error the run started with.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/child_process.h"

namespace wavebox::testing {
namespace {

TEST(WineRefusedUnit0File, ADiagnosticTheFileRefusesGoesToStandardError) {
  const char* build = std::getenv("WAVEBOX_WINDOWS_BUILD");
  if (build == nullptr) GTEST_SKIP() << "skipped: WAVEBOX_WINDOWS_BUILD is not set";
  TempDir dir;
  const ChildResult run =
      run_child({.argv = {WINE_PROGRAM, std::string(build) + "/wavebox.exe"},
                 .input = "x\n",
                 .env = {"RTEUNIT0=Z:\\dev\\full", "RTE_DISABLE_STACK_TRACE=1", "WINEDEBUG=-all"},
                 .cwd = dir.path()});
  EXPECT_EQ(run.err,
            "runmsg: severe (59): list-directed I/O syntax error, unit -4, file CONIN$\r\r\n");
  EXPECT_EQ(run.exit_code, 59);
}

}  // namespace
}  // namespace wavebox::testing
