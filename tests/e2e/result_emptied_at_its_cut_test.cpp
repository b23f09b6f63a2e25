// A Result.txt that another program empties right after one of the run's
// records reached it, the first record included, whose write the run
// follows with a cut of the file behind it: the run ends at the next record
// (or at the look after the closing entry) with the open failure, and the
// file stays as the other program left it, never lengthened with zero bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace wavebox::testing {
namespace {

const std::string prompt = " Energy level?\r\n";
const std::string changed_line = "runmsg: The file was changed by another process\r\n";

struct Emptying {
  const char* when;
  int record;           // emptied right after this record was written
  std::string console;  // what standard output then holds
};

TEST(ResultEmptiedAtItsCut, TheRunEndsWithTheOpenFailureAndTheFileStaysEmpty) {
  const std::vector<Emptying> cases = {
      {"after the first record, before its cut", 1, prompt},
      {"after the second record", 2, prompt},
      {"after the last record", 121, wavebox_dialogue},
  };
  for (const Emptying& emptying : cases) {
    TempDir dir;
    // The probe's first write is the prompt: record k is write k + 1.
    const ChildResult run = run_child(
        {.argv = {SWEEP_PROBE},
         .input = "1\n1\n",
         .env = {"RTE_DISABLE_STACK_TRACE=1", "WAVEBOX_FAULT_PLAN=write_all:" +
                                                  std::to_string(emptying.record + 1) + ":emptied"},
         .cwd = dir.path()});
    EXPECT_EQ(run.exit_code, 30) << emptying.when;
    EXPECT_EQ(run.out, emptying.console) << emptying.when;
    EXPECT_EQ(run.err, changed_line + "runmsg: severe (30): open failure, unit 1, file " +
                           dir.file("Result.txt") + "\r\r\n")
        << emptying.when;
    EXPECT_EQ(read_file(dir.file("Result.txt")), "") << emptying.when;
  }
}

}  // namespace
}  // namespace wavebox::testing
