// Following a picture's name link by link, to find whether it names one of
// this process's own open descriptors.
#include "plot/own_stream.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wavebox::plot {
namespace {

// As many links as the kernel follows in one name.
constexpr int link_limit = 40;

// The name's parts, last first, so that the next one is at the back.
void push_parts(std::string_view path, std::vector<std::string>& pending) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  pending.insert(pending.end(), parts.rbegin(), parts.rend());
}

// A descriptor number as the folder names its entries: decimal digits, no
// sign, no leading zero; -1 for any other name.
int descriptor_number(std::string_view name) {
  if (name.empty() || name.size() > 10 || (name.size() > 1 && name.front() == '0')) return -1;
  long long number = 0;
  for (const char digit : name) {
    if (digit < '0' || digit > '9') return -1;
    number = number * 10 + (digit - '0');
  }
  return number <= INT_MAX ? static_cast<int>(number) : -1;
}

// Whether `folder`, a path without links, is this process's descriptor
// folder: /proc/PID/fd (or, for its one thread, /proc/PID/task/PID/fd) on a
// proc file system, where each entry leads to what that descriptor has open.
bool own_descriptor_folder(const std::string& folder) {
  const std::string process = "/proc/" + std::to_string(getpid());
  if (folder != process + "/fd" &&
      folder != process + "/task/" + std::to_string(getpid()) + "/fd") {
    return false;
  }
  struct statfs file_system {};
  return statfs(folder.c_str(), &file_system) == 0 && file_system.f_type == PROC_SUPER_MAGIC;
}

// The descriptor whose entry in this process's descriptor folder the name
// reaches, following its links one part at a time as the kernel does; -1
// when it reaches none, or cannot be followed (a missing part, a loop).
int descriptor_on_the_way(const std::string& path) {
  std::string resolved;  // the parts so far, without links; "" for the root
  if (!path.starts_with('/')) {
    char* const folder = getcwd(nullptr, 0);
    if (folder == nullptr) return -1;
    resolved = folder;
    std::free(folder);
    if (resolved == "/") resolved.clear();
  }
  std::vector<std::string> pending;
  push_parts(path, pending);
  int links = 0;
  while (!pending.empty()) {
    const std::string part = std::move(pending.back());
    pending.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      resolved.erase(std::min(resolved.rfind('/'), resolved.size()));
      continue;
    }
    std::string next = resolved;
    next.append("/").append(part);
    struct stat status {};
    if (lstat(next.c_str(), &status) != 0) return -1;
    if (!S_ISLNK(status.st_mode)) {
      resolved = std::move(next);
      continue;
    }
    if (const int fd = descriptor_number(part); fd >= 0 && own_descriptor_folder(resolved)) {
      return fd;
    }
    if (++links > link_limit) return -1;
    std::string target(PATH_MAX, '\0');
    const ssize_t length = readlink(next.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return -1;
    target.resize(static_cast<std::size_t>(length));
    if (target.starts_with('/')) resolved.clear();
    push_parts(target, pending);
  }
  return -1;
}

// Standard output or error when the name leads to the very file it is open
// on (`wavebox-plot -o log >> log`); -1 otherwise.
int standard_stream_on(const std::string& path) {
  struct stat named {};
  if (stat(path.c_str(), &named) != 0) return -1;
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat stream {};
    if (fstat(fd, &stream) == 0 && stream.st_dev == named.st_dev && stream.st_ino == named.st_ino) {
      return fd;
    }
  }
  return -1;
}

// The standard descriptors that were closed at start.
bool closed_standard[3] = {};

}  // namespace

void note_closed_at_start(int fd) {
  if (fd >= 0 && fd <= 2) closed_standard[fd] = true;
}

bool closed_at_start(int fd) {
  return fd >= 0 && fd <= 2 && closed_standard[fd];
}

int own_descriptor_named(const std::string& path) {
  const int fd = descriptor_on_the_way(path);
  return fd >= 0 ? fd : standard_stream_on(path);
}

}  // namespace wavebox::plot
