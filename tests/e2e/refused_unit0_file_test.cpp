// A file named by RTEUNIT0 that refuses what is written to it (a full
// disk): the diagnostics then reach the standard error the run started
// with, and the run ends with their status all the same.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace wavebox::testing {
namespace {

const std::string syntax_line =
    "runmsg: severe (59): list-directed I/O syntax error, unit -4, file CONIN$\r\r\n";
const std::string write_error_lines =
    "runmsg: No space left on device\r\n"
    "runmsg: severe (38): error during write, unit -1, file CONOUT$\r\r\n";

// A file on a tmpfs of one page that is full: it opens, and every write to
// it fails with ENOSPC. The tmpfs is mounted in a mount namespace of this
// test process's own, which the children share. `skip_reason` says why it
// cannot be had here.
class FileOnFullDisk {
 public:
  explicit FileOnFullDisk(const TempDir& dir) : mount_point_(dir.file("full")) {
    std::filesystem::create_directory(mount_point_);
    if (unshare(CLONE_NEWNS) != 0) {
      skip_reason_ = std::string("no mount namespace of its own (") + std::strerror(errno) +
                     "); mounting a tmpfs needs root";
      return;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, "size=4k") != 0) {
      skip_reason_ = std::string("cannot mount a tmpfs (") + std::strerror(errno) + ")";
      return;
    }
    mounted_ = true;
    path_ = mount_point_ + "/unit0.txt";
    write_file(path_, "");
    const int filler = open((mount_point_ + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
    const std::string page(4096, 'f');
    while (filler >= 0 && write(filler, page.data(), page.size()) > 0) {
    }
    const int error = errno;
    if (filler >= 0) close(filler);
    if (filler < 0 || error != ENOSPC) {
      skip_reason_ = std::string("the tmpfs did not fill (") + std::strerror(error) + ")";
    }
  }
  ~FileOnFullDisk() {
    if (mounted_) umount2(mount_point_.c_str(), MNT_DETACH);
  }
  FileOnFullDisk(const FileOnFullDisk&) = delete;
  FileOnFullDisk& operator=(const FileOnFullDisk&) = delete;

  const std::string& path() const { return path_; }
  const std::string& skip_reason() const { return skip_reason_; }

 private:
  std::string mount_point_;
  std::string path_;
  std::string skip_reason_;
  bool mounted_ = false;
};

struct Refusal {
  const char* what;
  ChildOptions options;  // RTEUNIT0 is added
  bool traceback;        // err is only the start, a traceback follows
  std::string err;       // all of standard error, or its start
  int status;
};

std::vector<Refusal> refusals() {
  return {
      {"a bad entry",
       {.input = "x\n", .env = {"RTE_DISABLE_STACK_TRACE=1"}},
       false,
       syntax_line,
       59},
      {"a bad entry, with the traceback", {.input = "x\n"}, true, syntax_line, 59},
      // A write error on the console output: the platform's line first,
      // then the diagnostic.
      {"a system error line",
       {.input = "1\n1\n", .stdout_path = "/dev/full", .env = {"RTE_DISABLE_STACK_TRACE=1"}},
       false,
       write_error_lines,
       38},
  };
}

void expect_on_standard_error(const std::string& unit0) {
  for (Refusal refusal : refusals()) {
    TempDir dir;
    refusal.options.cwd = dir.path();
    refusal.options.env.push_back("RTEUNIT0=" + unit0);
    const ChildResult run = run_child(refusal.options);
    if (refusal.traceback) {
      EXPECT_EQ(run.err.substr(0, refusal.err.size()), refusal.err) << refusal.what;
      EXPECT_NE(run.err.find("\r\nIncrementally linked image--PC correlation disabled.\r\n"),
                std::string::npos)
          << refusal.what << ": " << run.err;
    } else {
      EXPECT_EQ(run.err, refusal.err) << refusal.what;
    }
    EXPECT_EQ(run.exit_code, refusal.status) << refusal.what;
  }
}

TEST(RefusedUnit0File, DevFullSendsTheDiagnosticsToStandardError) {
  expect_on_standard_error("/dev/full");
}

TEST(RefusedUnit0File, FileOnAFullTmpfsSendsTheDiagnosticsToStandardError) {
  TempDir dir;
  FileOnFullDisk full(dir);
  if (!full.skip_reason().empty()) GTEST_SKIP() << full.skip_reason();
  expect_on_standard_error(full.path());
  EXPECT_EQ(read_file(full.path()), "");
}

}  // namespace
}  // namespace wavebox::testing
