// fork and exec with pipes on the three standard streams.
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace wavebox::testing {

std::string wavebox_path() {
  // Another build's wavebox (one for another processor, run through an
  // emulator) may stand in for this build's own.
  const char* other = std::getenv("WAVEBOX_UNDER_TEST");
  return other != nullptr && *other != '\0' ? other : WAVEBOX_BINARY;
}

namespace {

#ifdef WAVEBOX_TEST_EMULATOR
// Whether `program` runs through the emulator: a stand-in wavebox, and in a
// build for another processor every program of the build.
bool needs_emulator(const std::string& program) {
#ifdef WAVEBOX_TEST_CROSS_BUILD
  if (program.rfind(WAVEBOX_TEST_CROSS_BUILD "/", 0) == 0) return true;
#endif
  const char* other = std::getenv("WAVEBOX_UNDER_TEST");
  return other != nullptr && *other != '\0' && program == other;
}

#endif

// The emulator's words for a program that needs it; none otherwise.
std::vector<std::string> emulator_words(const std::string& program) {
  std::vector<std::string> words;
#ifdef WAVEBOX_TEST_EMULATOR
  if (!needs_emulator(program)) return words;
  std::istringstream in(WAVEBOX_TEST_EMULATOR);
  for (std::string word; in >> word;) words.push_back(word);
#else
  (void)program;
#endif
  return words;
}

// qemu reports a program that a signal ended in a line of its own on
// standard error; that line is the emulator's, not wavebox's.
void drop_emulator_report(std::string& err) {
  const std::string report = "qemu: uncaught target signal ";
  const std::size_t at = err.rfind(report);
  if (at != std::string::npos && (at == 0 || err[at - 1] == '\n')) {
    const std::size_t end = err.find('\n', at);
    err.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
  }
}

}  // namespace

namespace {

void set_nonblocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

[[noreturn]] void child_fail(const char* what) {
  const std::string text =
      std::string("child set-up failed: ") + what + ": " + strerror(errno) + "\n";
  (void)!write(2, text.data(), text.size());
  _exit(127);
}

}  // namespace

RunningChild::RunningChild(const ChildOptions& options)
    : input_(options.input), hold_input_(!options.signal_when.empty() || options.hold_input) {
  // A child that ends before reading all its input must not take the test
  // runner with it: the write then fails with EPIPE instead.
  signal(SIGPIPE, SIG_IGN);
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
    throw std::runtime_error("pipe");
  }
  std::vector<std::string> argv = options.argv;
  if (argv.empty()) argv.push_back(wavebox_path());
  const std::vector<std::string> emulator = emulator_words(argv.front());
  argv.insert(argv.begin(), emulator.begin(), emulator.end());
  emulated_ = !emulator.empty();

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // Signals the test runner blocks or ignores must not leak into the child.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);

    if (options.close_stdin) {
      close(0);
    } else if (!options.stdin_path.empty()) {
      const int fd = open(options.stdin_path.c_str(), O_RDONLY);
      if (fd < 0 || dup2(fd, 0) < 0) child_fail("stdin file");
      close(fd);
    } else if (dup2(in_pipe[0], 0) < 0) {
      child_fail("stdin pipe");
    }
    if (options.close_stdout) {
      close(1);
    } else if (!options.stdout_path.empty()) {
      const int fd = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT, 0666);
      if (fd < 0 || dup2(fd, 1) < 0) child_fail("stdout file");
      close(fd);
    } else if (dup2(out_pipe[1], 1) < 0) {
      child_fail("stdout pipe");
    }
    if (dup2(err_pipe[1], 2) < 0) child_fail("stderr pipe");
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      if (fd > 2) close(fd);
    }
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) child_fail("chdir");
    for (const auto& name : options.unset) unsetenv(name.c_str());
    for (const auto& pair : options.env) {
      const auto eq = pair.find('=');
      setenv(pair.substr(0, eq).c_str(), pair.substr(eq + 1).c_str(), 1);
    }
    if (options.run_as != 0) {
      if (setgroups(0, nullptr) != 0 && errno != EPERM) child_fail("setgroups");
      if (setgid(options.run_as) != 0 || setuid(options.run_as) != 0) child_fail("setuid");
    }
    if (options.in_child) options.in_child();
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    child_fail("exec");
  }

  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  in_fd_ = in_pipe[1];
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  if (!options.stdin_path.empty() || options.close_stdin) {
    close(in_fd_);
    in_fd_ = -1;
  }
  set_nonblocking(out_fd_);
  set_nonblocking(err_fd_);
  if (in_fd_ >= 0) set_nonblocking(in_fd_);
}

RunningChild::~RunningChild() {
  if (pid_ > 0 && !waited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_fd_, out_fd_, err_fd_}) {
    if (fd >= 0) close(fd);
  }
}

void RunningChild::send(const std::string& text) {
  input_ += text;
}

void RunningChild::close_input() {
  hold_input_ = false;
  closing_input_ = true;
}

bool RunningChild::pump(int timeout_ms) {
  if (in_fd_ >= 0 && written_ == input_.size() && (!hold_input_ || closing_input_)) {
    close(in_fd_);
    in_fd_ = -1;
  }
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  pollfd fds[3];
  int n = 0;
  if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
  if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
  if (in_fd_ >= 0 && written_ < input_.size()) fds[n++] = {in_fd_, POLLOUT, 0};
  const int ready = poll(fds, static_cast<nfds_t>(n), timeout_ms);
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return true;
  for (int i = 0; i < n; ++i) {
    if (fds[i].revents == 0) continue;
    if (fds[i].fd == in_fd_) {
      const ssize_t put = write(in_fd_, input_.data() + written_, input_.size() - written_);
      if (put > 0) {
        written_ += static_cast<std::size_t>(put);
      } else if (put < 0 && errno != EAGAIN) {
        close(in_fd_);  // the child stopped reading
        in_fd_ = -1;
      }
      continue;
    }
    char buffer[65536];
    const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
    std::string& sink = fds[i].fd == out_fd_ ? result_.out : result_.err;
    if (got > 0) {
      sink.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EAGAIN) {
      close(fds[i].fd);
      (fds[i].fd == out_fd_ ? out_fd_ : err_fd_) = -1;
    }
  }
  return true;
}

bool RunningChild::wait_for_output(const std::string& text, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (result_.out.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (!pump(static_cast<int>(std::min<long long>(left.count(), 100)))) {
      return result_.out.find(text) != std::string::npos;
    }
  }
  return true;
}

ChildResult RunningChild::finish(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (out_fd_ >= 0 || err_fd_ >= 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      // A hang is a failure of its own, not a stuck test run.
      kill(pid_, SIGKILL);
      result_.timed_out = true;
      break;
    }
    if (!pump(100)) break;
  }
  if (in_fd_ >= 0) {
    close(in_fd_);
    in_fd_ = -1;
  }
  int status = 0;
  waitpid(pid_, &status, 0);
  waited_ = true;
  if (WIFEXITED(status)) result_.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
  if (emulated_) drop_emulator_report(result_.err);
  return result_;
}

ChildResult run_child(const ChildOptions& options) {
  RunningChild child(options);
  if (!options.signal_when.empty() && child.wait_for_output(options.signal_when)) {
    kill(child.pid(), options.signal_to_send);
  }
  return child.finish(options.timeout_ms);
}

namespace {

constexpr uid_t nobody = 65534;

// Whether `uid` may access `path` in `mode`, asked in a child that has become
// that user: access() alone answers for the real user of this process.
bool user_may(uid_t uid, const std::string& path, int mode) {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) _exit(2);
    _exit(access(path.c_str(), mode) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

OrdinaryUser::OrdinaryUser(const TempDir& work) : program_(wavebox_path()) {
  if (geteuid() != 0) return;
  uid_ = nobody;
  // The build tree may sit under a folder only root can enter, so the other
  // user runs a copy of the program from a folder of its own.
  program_folder_ = std::make_unique<TempDir>();
  const std::string copy = program_folder_->file("wavebox");
  std::error_code failed;
  std::filesystem::copy_file(program_, copy, failed);
  if (failed || chmod(program_folder_->path().c_str(), 0755) != 0 ||
      chown(work.path().c_str(), uid_, uid_) != 0) {
    skip_reason_ = "skipped: cannot prepare a folder for uid 65534 under " + temp_root();
    return;
  }
  program_ = copy;
  if (!user_may(uid_, copy, X_OK) || !user_may(uid_, work.path(), W_OK | X_OK)) {
    skip_reason_ = "skipped: uid 65534 cannot reach a folder under " + temp_root() +
                   "; set TMPDIR to a folder every user can enter";
  }
}

void OrdinaryUser::apply(ChildOptions& options) const {
  options.run_as = uid_;
  // The copy runs as the program it copies does.
  options.argv = emulator_words(wavebox_path());
  options.argv.push_back(program_);
}

std::vector<std::string> wavebox_command() {
  std::vector<std::string> command = emulator_words(wavebox_path());
  command.push_back(wavebox_path());
  return command;
}

bool wavebox_is_emulated() {
  return !emulator_words(wavebox_path()).empty();
}

std::string wavebox_shell_command() {
  std::string line;
  for (const std::string& word : wavebox_command()) {
    if (!line.empty()) line += ' ';
    line += '\'';
    for (const char c : word) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += '\'';
  }
  return line;
}

bool OrdinaryUser::may_write(const std::string& path) const {
  return user_may(uid_, path, W_OK);
}

}  // namespace wavebox::testing
