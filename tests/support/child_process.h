// Runs build/wavebox (or another test program) as a child process with real
// standard streams, files and environment, and collects what it left.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/files.h"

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
  bool hold_input = false;         // input stays open until close_input() or the end
  int timeout_ms = 60000;          // run_child kills a child still running after this
};

struct ChildResult {
  int exit_code = -1;  // the status when the child exited
  int signal = 0;      // the signal that ended it, when it was one
  std::string out;
  std::string err;
  bool timed_out = false;  // it hung, and was killed
};

// What a completed run shows on standard output: 76 bytes.
inline const std::string wavebox_dialogue =
    " Energy level?\r\n"
    " Result is saved as Result.txt\r\n"
    " Press any key to continue\r\n";

// Path of the wavebox program under test: this build's own, or the one
// WAVEBOX_UNDER_TEST names (a build for another processor, which then runs
// through the emulator this build was configured with).
std::string wavebox_path();
// The words that run it (the emulator's first, if any), and the same as one
// line for the shell, each word quoted.
std::vector<std::string> wavebox_command();
std::string wavebox_shell_command();
// Whether wavebox runs through an emulator, where one whole run costs a
// second or more instead of some milliseconds.
bool wavebox_is_emulated();

// Runs a child to its end. A child that has not ended after a minute (or
// the options' timeout) is killed and reported as timed out.
ChildResult run_child(const ChildOptions& options);

// A child that runs while the test goes on: its input can be given in parts
// and its output awaited, so that two runs can be held at a point together.
// A child left running when the object goes is killed.
class RunningChild {
 public:
  explicit RunningChild(const ChildOptions& options);
  ~RunningChild();
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;

  pid_t pid() const { return pid_; }
  // More input, written as the child reads it.
  void send(const std::string& text);
  // Ends the input once everything sent is written.
  void close_input();
  // Feeds input and collects output until standard output holds `text`.
  // False when the time ran out or the output ended first.
  bool wait_for_output(const std::string& text, int timeout_ms = 30000);
  // Collects everything until the child ends (killed after the timeout).
  ChildResult finish(int timeout_ms = 60000);
  const std::string& out_so_far() const { return result_.out; }

 private:
  // One round of feeding and collecting; false once both outputs ended.
  bool pump(int timeout_ms);

  pid_t pid_ = -1;
  bool waited_ = false;
  int in_fd_ = -1, out_fd_ = -1, err_fd_ = -1;
  std::string input_;
  std::size_t written_ = 0;
  bool hold_input_ = false;
  bool emulated_ = false;  // run through the emulator of a stand-in wavebox
  bool closing_input_ = false;
  ChildResult result_;
};

// How a case runs that needs the permission bits to bind, as they do for an
// ordinary user. Not root: the test runner itself is that user. Root: uid
// 65534, running a copy of the program from a fresh folder that user can
// reach, in a working folder handed over to it; the build tree may sit under
// a private home folder. `skip_reason` says why it cannot run here.
class OrdinaryUser {
 public:
  explicit OrdinaryUser(const TempDir& work);
  OrdinaryUser(const OrdinaryUser&) = delete;
  OrdinaryUser& operator=(const OrdinaryUser&) = delete;
  const std::string& skip_reason() const { return skip_reason_; }
  // Makes a child run wavebox as that user.
  void apply(ChildOptions& options) const;
  // Whether that user may write to the file (false for a read-only file, as
  // long as the permission bits bind).
  bool may_write(const std::string& path) const;

 private:
  uid_t uid_ = 0;  // 0: the test runner itself
  std::string program_;
  std::string skip_reason_;
  std::unique_ptr<TempDir> program_folder_;
};

}  // namespace wavebox::testing
