// posix_spawnp of gnuplot with a pipe for the script, a temporary file for
// the picture and an anonymous memory file for its messages.
#include "plot/gnuplot_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "plot/own_stream.h"
#include "plot/png_check.h"
#include "plot/text.h"

namespace wavebox::plot {
namespace {

constexpr std::size_t png_limit = 64U << 20U;  // far above any picture of ours

// The temporary file's path, for the signal handler: a fatal signal while
// gnuplot runs must not leave the file behind.
std::array<char, 4096> temp_path_for_signals{};
volatile std::sig_atomic_t temp_path_armed = 0;

constexpr std::array<int, 4> fatal_signals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void remove_temp_and_die(int signal_number) {
  if (temp_path_armed != 0) unlink(temp_path_for_signals.data());
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// Arms the handlers for the lifetime of the object, and removes the file
// when the object goes unless it was renamed away.
class TempFile {
 public:
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  explicit TempFile(std::string path) : path_(std::move(path)) {
    if (path_.size() < temp_path_for_signals.size()) {
      std::memcpy(temp_path_for_signals.data(), path_.c_str(), path_.size() + 1);
      temp_path_armed = 1;
    }
    for (std::size_t i = 0; i < fatal_signals.size(); ++i) {
      // A signal ignored at start (nohup, a script's background job) is the
      // caller's choice: it stays ignored, and ends nothing.
      sigaction(fatal_signals[i], nullptr, &previous_[i]);
      if ((previous_[i].sa_flags & SA_SIGINFO) == 0 && previous_[i].sa_handler == SIG_IGN) {
        continue;
      }
      struct sigaction action {};
      action.sa_handler = remove_temp_and_die;
      sigemptyset(&action.sa_mask);
      sigaction(fatal_signals[i], &action, nullptr);
    }
  }

  ~TempFile() {
    if (!renamed_) unlink(path_.c_str());
    temp_path_armed = 0;
    for (std::size_t i = 0; i < fatal_signals.size(); ++i) {
      sigaction(fatal_signals[i], &previous_[i], nullptr);
    }
  }

  const std::string& path() const { return path_; }
  void mark_renamed() { renamed_ = true; }

 private:
  std::string path_;
  bool renamed_ = false;
  std::array<struct sigaction, fatal_signals.size()> previous_{};
};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::string system_error(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// Everything in the file from its start, at most `limit` bytes.
std::string read_all(int fd, std::size_t limit) {
  std::string bytes;
  std::array<char, 65536> buffer{};
  off_t offset = 0;
  while (bytes.size() < limit) {
    const ssize_t got = pread(fd, buffer.data(), buffer.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
    offset += got;
  }
  return bytes;
}

// The first line gnuplot wrote that says something, to quote in a message.
std::string first_message_line(std::string_view messages) {
  while (!messages.empty()) {
    const std::size_t end = messages.find('\n');
    std::string_view line = messages.substr(0, end);
    messages = end == std::string_view::npos ? std::string_view() : messages.substr(end + 1);
    const std::size_t first = line.find_first_not_of(" \t\r^");
    if (first == std::string_view::npos) continue;
    line = line.substr(first, 200);
    if (line.starts_with("gnuplot>")) continue;  // the echo of the failing command
    return printable(line);
  }
  return "no message";
}

// 0 when every byte was written, otherwise the error of the write that failed.
// SIGPIPE is ignored meanwhile: a reader that went away is EPIPE here.
int write_all(int fd, std::string_view bytes) {
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &previous);
  int error = 0;
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    // A stream of the caller's that does not wait (its pipe set so by
    // another program) is waited on here.
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{fd, POLLOUT, 0};
      if (poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
    }
    if (written <= 0) {
      error = written < 0 ? errno : EIO;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  sigaction(SIGPIPE, &previous, nullptr);
  return error;
}

struct Spawned {
  pid_t pid = -1;
  int error = 0;
};

Spawned spawn_gnuplot(int stdin_fd, int stdout_fd, int stderr_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
  posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, stderr_fd, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);  // ignored here while the script is written, not there
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  std::string program = "gnuplot";
  std::string option = "--default-settings";
  std::array<char*, 3> argv{program.data(), option.data(), nullptr};
  Spawned spawned;
  spawned.error =
      posix_spawnp(&spawned.pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return spawned;
}

RenderOutcome failure(std::string error) {
  RenderOutcome outcome;
  outcome.error = std::move(error);
  return outcome;
}

// Runs gnuplot with `script` on its standard input and its standard output
// on `output`, which then holds the picture when the outcome is ok.
RenderOutcome run_gnuplot(const std::string& script, int output) {
  const Fd messages(memfd_create("gnuplot-messages", MFD_CLOEXEC));
  if (messages.get() < 0) return failure(system_error("cannot start gnuplot", errno));
  std::array<int, 2> pipe_ends{};
  if (pipe2(pipe_ends.data(), O_CLOEXEC) != 0) {
    return failure(system_error("cannot start gnuplot", errno));
  }
  Fd script_read(pipe_ends[0]);
  Fd script_write(pipe_ends[1]);

  const Spawned gnuplot = spawn_gnuplot(script_read.get(), output, messages.get());
  if (gnuplot.error != 0) {
    RenderOutcome outcome;
    outcome.gnuplot_missing = gnuplot.error == ENOENT;
    outcome.error = outcome.gnuplot_missing ? gnuplot_missing_text
                                            : system_error("cannot start gnuplot", gnuplot.error);
    return outcome;
  }
  script_read.reset();
  // gnuplot may end before it has read everything; its status tells why.
  write_all(script_write.get(), script);
  script_write.reset();

  int status = 0;
  while (waitpid(gnuplot.pid, &status, 0) < 0) {
    if (errno != EINTR) return failure(system_error("lost track of gnuplot", errno));
  }
  if (WIFSIGNALED(status)) {
    return failure("gnuplot was ended by signal " + std::to_string(WTERMSIG(status)));
  }
  if (WEXITSTATUS(status) != 0) {
    return failure("gnuplot failed (exit status " + std::to_string(WEXITSTATUS(status)) +
                   "): " + first_message_line(read_all(messages.get(), 65536)));
  }
  if (!is_complete_png(read_all(output, png_limit))) {
    return failure("gnuplot wrote no complete PNG");
  }
  return {true, false, ""};
}

// A regular file or a new name: a hidden file beside it, renamed onto it.
RenderOutcome replace_file(const std::string& script, const std::string& target) {
  std::filesystem::path folder = std::filesystem::path(target).parent_path();
  if (folder.empty()) folder = ".";
  std::string pattern = (folder / ".wavebox-plot-XXXXXX").string();
  const Fd output(mkostemp(pattern.data(), O_CLOEXEC));
  if (output.get() < 0) {
    return failure(system_error("cannot create a file in " + printable(folder.string()), errno));
  }
  TempFile temp(pattern);
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(output.get(), 0666 & ~mask);  // the mode any new file would get, not mkstemp's 0600

  RenderOutcome outcome = run_gnuplot(script, output.get());
  if (!outcome.ok) return outcome;
  if (std::rename(temp.path().c_str(), target.c_str()) != 0) {
    return failure(system_error("cannot write " + printable(target), errno));
  }
  temp.mark_renamed();
  return outcome;
}

// A descriptor open for writing: the whole picture, once gnuplot has made it
// in memory, is written through it, where its file's position is (at the
// end when it appends). Nothing is replaced, cut or created beside it.
RenderOutcome write_into(const std::string& script, int fd, const std::string& name) {
  const Fd picture(memfd_create("wavebox-plot-picture", MFD_CLOEXEC));
  if (picture.get() < 0) return failure(system_error("cannot start gnuplot", errno));
  RenderOutcome outcome = run_gnuplot(script, picture.get());
  if (!outcome.ok) return outcome;
  const int error = write_all(fd, read_all(picture.get(), png_limit));
  if (error != 0) return failure(system_error("cannot write " + name, error));
  return outcome;
}

// A character device or a FIFO: opened, and written into.
RenderOutcome write_through(const std::string& script, const std::string& target, mode_t kind) {
  const std::string name = printable(target);
  // Not blocking: a FIFO that nobody reads is refused at once, not waited on.
  const Fd device(open(target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (device.get() < 0) {
    if (errno == ENXIO && S_ISFIFO(kind)) {
      return failure("cannot write " + name + ": the FIFO has no reader");
    }
    return failure(system_error("cannot write " + name, errno));
  }
  struct stat opened {};
  if (fstat(device.get(), &opened) != 0 || (opened.st_mode & S_IFMT) != (kind & S_IFMT)) {
    return failure("cannot write " + name + ": it was replaced while being opened");
  }
  const int flags = fcntl(device.get(), F_GETFL);
  if (flags < 0 || fcntl(device.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return failure(system_error("cannot write " + name, errno));
  }
  return write_into(script, device.get(), name);
}

// What a name leads to that takes no picture, or "" for one that does.
std::string refusal(mode_t mode) {
  if (S_ISDIR(mode)) return std::strerror(EISDIR);
  if (S_ISSOCK(mode)) {
    return "it is a socket; a picture goes to a file, a character device or a FIFO";
  }
  if (S_ISBLK(mode)) {
    return "it is a block device; a picture goes to a file, a character device or a FIFO";
  }
  return "";
}

}  // namespace

RenderOutcome render_png(const std::string& script, const std::string& target) {
  const std::string name = printable(target);
  // One of this process's own streams (/dev/stdout, a file that standard
  // output is open on) is written through the stream itself.
  if (const int fd = own_descriptor_named(target); fd >= 0) {
    // A stream closed at start is held on /dev/null, which would swallow
    // the picture with success.
    if (closed_at_start(fd)) {
      static constexpr const char* streams[] = {"standard input", "standard output",
                                                "standard error"};
      return failure("cannot write " + name + ": " + streams[fd] +
                     " was closed when wavebox-plot started");
    }
    return write_into(script, fd, name);
  }
  struct stat link {};
  if (lstat(target.c_str(), &link) != 0 || S_ISREG(link.st_mode)) {
    return replace_file(script, target);  // a new name, or one whose failure replace_file says
  }
  struct stat node = link;
  if (S_ISLNK(link.st_mode) && stat(target.c_str(), &node) != 0) {
    if (errno == ENOENT) return failure("cannot write " + name + ": the link leads to no file");
    return failure(system_error("cannot write " + name, errno));
  }
  if (const std::string why = refusal(node.st_mode); !why.empty()) {
    return failure("cannot write " + name + ": " + why);
  }
  if (S_ISREG(node.st_mode)) {
    // A link is never replaced: the file it leads to is.
    char* const resolved = realpath(target.c_str(), nullptr);
    if (resolved == nullptr) return failure(system_error("cannot write " + name, errno));
    const std::string file = resolved;
    std::free(resolved);
    return replace_file(script, file);
  }
  return write_through(script, target, node.st_mode);
}

}  // namespace wavebox::plot
