// Runs build/wavebox (or another test program) as a child process with real
// standard streams, files and environment, and collects what it left.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace wavebox::testing {

struct ChildOptions {
  std::vector<std::string> argv;   // empty: build/wavebox alone
  std::string input;               // written to a pipe on standard input
  std::string stdin_path;          // or standard input opened from this file
  std::string stdout_path;         // standard output opened onto this file
  bool close_stdin = false;        // start with standard input closed
  bool close_stdout = false;       // start with standard output closed
  std::vector<std::string> env;    // NAME=VALUE added to (or replacing in) the environment
  std::vector<std::string> unset;  // names removed from the environment
  std::string cwd;                 // working folder of the child
  uid_t run_as = 0;                // when not 0, the child drops to this uid and gid
  std::function<void()> in_child;  // more set-up in the child, right before exec
  std::string signal_when;         // once standard output holds this text...
  int signal_to_send = 0;          // ...this signal is sent; input stays open till the end
};

struct ChildResult {
  int exit_code = -1;  // the status when the child exited
  int signal = 0;      // the signal that ended it, when it was one
  std::string out;
  std::string err;
};

// What a completed run shows on standard output: 76 bytes.
inline const std::string wavebox_dialogue =
    " Energy level?\r\n"
    " Result is saved as Result.txt\r\n"
    " Press any key to continue\r\n";

// Path of the wavebox program under test.
std::string wavebox_path();

ChildResult run_child(const ChildOptions& options);

// A fresh empty folder under /tmp, removed with everything in it when the
// object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

// A user id that is not root, for cases that need an ordinary user.
uid_t unprivileged_uid();

}  // namespace wavebox::testing
