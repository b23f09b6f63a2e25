// A standard stream closed when wavebox starts, named all the same through
// /dev/stdin, /dev/stdout or a link to them: no file is found there, and
// nothing that is written or read reaches what holds the closed number.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/child_process.h"

namespace wavebox::testing {
namespace {

std::string not_found(int unit, const std::string& file) {
  return "runmsg: severe (29): file not found, unit " + std::to_string(unit) + ", file " + file +
         "\r\r\n";
}

struct Row {
  const char* what;
  ChildOptions options;  // in a folder of its own, no traceback
  bool result_links_to_stdout;
  std::string err;  // with %s for the folder
  int status;
};

TEST(NamesOfClosedStreams, NameNoFile) {
  const std::string prompt = " Energy level?\r\n";
  const Row rows[] = {
      {"RTE_READ=/dev/stdin, standard input closed",
       {.close_stdin = true, .env = {"RTE_READ=/dev/stdin"}},
       false,
       not_found(-4, "/dev/stdin"),
       29},
      {"RTE_PRINT=/dev/stdout, standard output closed",
       {.input = "1\n1\n", .close_stdout = true, .env = {"RTE_PRINT=/dev/stdout"}},
       false,
       not_found(-1, "/dev/stdout"),
       29},
      {"Result.txt a link to /dev/stdout, standard output closed",
       {.input = "1\n1\n", .close_stdout = true, .env = {"RTE_PRINT=print.txt"}},
       true,
       not_found(1, "%s/Result.txt"),
       29},
      // /dev/null itself stays a file to read, standard input closed or not.
      {"RTE_READ=/dev/null, standard input closed",
       {.close_stdin = true, .env = {"RTE_READ=/dev/null"}},
       false,
       "runmsg: severe (24): end-of-file during read, unit -4, file /dev/null\r\r\n",
       24},
  };
  for (const Row& row : rows) {
    TempDir dir;
    ChildOptions options = row.options;
    options.cwd = dir.path();
    options.env.push_back("RTE_DISABLE_STACK_TRACE=1");
    if (row.result_links_to_stdout) {
      ASSERT_EQ(symlink("/dev/stdout", dir.file("Result.txt").c_str()), 0);
    }
    std::string err = row.err;
    const std::size_t folder = err.find("%s");
    if (folder != std::string::npos) err.replace(folder, 2, dir.path());
    const ChildResult run = run_child(options);
    EXPECT_FALSE(run.timed_out) << row.what;
    EXPECT_EQ(run.err, err) << row.what;
    EXPECT_EQ(run.exit_code, row.status) << row.what;
    if (!options.close_stdout) {
      EXPECT_EQ(run.out, prompt) << row.what;
    }
    if (row.result_links_to_stdout) {
      EXPECT_EQ(read_file(dir.file("print.txt")), prompt) << row.what;
    }
  }
}

}  // namespace
}  // namespace wavebox::testing
