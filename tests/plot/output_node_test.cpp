// What wavebox-plot -o does with a name that is not a regular file: FIFOs,
// sockets, device nodes and symbolic links, each made in a temporary folder.
// Only a regular file or a new name is ever replaced.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/plot/plot_test_support.h"

namespace wavebox::testing {
namespace {

// Everything a non-blocking descriptor holds now.
std::string drain(int fd) {
  std::string bytes;
  char buffer[65536];
  ssize_t got = 0;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) {
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

struct Node {
  mode_t type = 0;  // S_IFMT bits
  dev_t rdev = 0;
  std::string link;  // what a symbolic link holds
};

Node node_at(const std::string& path) {
  Node node;
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return node;
  node.type = status.st_mode & S_IFMT;
  node.rdev = status.st_rdev;
  if (S_ISLNK(status.st_mode)) node.link = std::filesystem::read_symlink(path).string();
  return node;
}

// Makes the node `path`; returns why it cannot here, or "".
using MakeNode = std::string (*)(const std::string& path);

std::string make_fifo(const std::string& path) {
  return mkfifo(path.c_str(), 0644) == 0 ? "" : std::string("mkfifo: ") + std::strerror(errno);
}

std::string make_socket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return "skipped: the folder's path is too long";
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  const bool bound =
      fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  const int error = errno;
  if (fd >= 0) close(fd);
  return bound ? "" : std::string("socket: ") + std::strerror(error);
}

std::string make_device(const std::string& path, mode_t type, dev_t device) {
  if (geteuid() != 0) return "skipped: mknod of a device node needs root";
  if (mknod(path.c_str(), type | 0644, device) != 0) {
    return std::string("skipped: mknod refused here: ") + std::strerror(errno);
  }
  return "";
}

struct NodeCase {
  std::string label;
  MakeNode make;
  int exit_code;
  std::string message;  // after "wavebox-plot: cannot write node: "; empty for none
};

void PrintTo(const NodeCase& node, std::ostream* out) {
  *out << node.label;
}

const std::vector<NodeCase>& node_cases() {
  static const std::vector<NodeCase> cases = {
      {"FifoWithoutAReader", make_fifo, 2, "the FIFO has no reader"},
      {"Socket", make_socket, 2,
       "it is a socket; a picture goes to a file, a character device or a FIFO"},
      // The null device's numbers: the picture is written into it and gone.
      {"CharacterDevice",
       [](const std::string& path) { return make_device(path, S_IFCHR, makedev(1, 3)); }, 0, ""},
      // A loop device's numbers; refused, so never opened.
      {"BlockDevice",
       [](const std::string& path) { return make_device(path, S_IFBLK, makedev(7, 250)); }, 2,
       "it is a block device; a picture goes to a file, a character device or a FIFO"},
      {"LinkToNothing",
       [](const std::string& path) {
         std::filesystem::create_symlink("missing.png", path);
         return std::string();
       },
       2, "the link leads to no file"},
      {"LinkToASocket",
       [](const std::string& path) {
         std::filesystem::create_symlink("socket", path);
         return make_socket((std::filesystem::path(path).parent_path() / "socket").string());
       },
       2, "it is a socket; a picture goes to a file, a character device or a FIFO"},
  };
  return cases;
}

class PlotOutputNode : public ::testing::TestWithParam<NodeCase> {};

TEST_P(PlotOutputNode, IsNeverReplaced) {
  TempDir dir;
  wavebox_result(dir, 3);
  const std::string skip = GetParam().make(dir.file("node"));
  if (!skip.empty()) GTEST_SKIP() << skip;
  const Node before = node_at(dir.file("node"));
  const std::vector<std::string> names = folder_names(dir.path());
  ChildOptions options;
  options.timeout_ms = 20000;  // a FIFO that nobody reads must not be waited on
  const ChildResult run = run_plot({"-o", "node", "Result.txt"}, dir.path(), options);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, GetParam().exit_code);
  EXPECT_EQ(run.err, GetParam().message.empty()
                         ? ""
                         : "wavebox-plot: cannot write node: " + GetParam().message + "\n");
  const Node after = node_at(dir.file("node"));
  EXPECT_EQ(after.type, before.type) << "the node was replaced";
  EXPECT_EQ(after.rdev, before.rdev);
  EXPECT_EQ(after.link, before.link);
  EXPECT_EQ(folder_names(dir.path()), names);  // no picture or hidden file beside it
}

INSTANTIATE_TEST_SUITE_P(Nodes, PlotOutputNode, ::testing::ValuesIn(node_cases()),
                         [](const auto& test) { return test.param.label; });

TEST(PlotOutputNode, FifoWithAReaderGetsTheWholePicture) {
  TempDir dir;
  const std::string picture = reference_picture(dir);
  ASSERT_EQ(make_fifo(dir.file("fifo")), "");
  const int reader = open(dir.file("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0) << std::strerror(errno);
  // Room for the whole picture, so the writer never waits for this reader.
  ASSERT_GE(fcntl(reader, F_SETPIPE_SZ, 1 << 20), static_cast<int>(picture.size()));
  const ChildResult run = run_plot({"-o", "fifo", "Result.txt"}, dir.path());
  const std::string got = drain(reader);
  close(reader);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(node_at(dir.file("fifo")).type, static_cast<mode_t>(S_IFIFO));
  EXPECT_EQ(got.size(), picture.size());
  EXPECT_TRUE(got == picture);
}

// What -o /dev/stdout does: /dev/stdout is such a link, made here in a
// temporary folder so that the machine's own is never at stake.
TEST(PlotOutputNode, LinkToStandardOutputWritesThrough) {
  TempDir dir;
  const std::string picture = reference_picture(dir);
  std::filesystem::create_symlink("/proc/self/fd/1", dir.file("stdout"));
  const ChildResult run = run_plot({"-o", "stdout", "Result.txt"}, dir.path());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.size(), picture.size());
  EXPECT_TRUE(run.out == picture);
  EXPECT_EQ(node_at(dir.file("stdout")).link, "/proc/self/fd/1");
  EXPECT_EQ(folder_names(dir.path()),
            (std::vector<std::string>{"Result.txt", "reference.png", "stdout"}));
}

TEST(PlotOutputNode, LinkToAFileReplacesTheFileItLeadsTo) {
  TempDir dir;
  const std::string picture = reference_picture(dir);
  std::filesystem::create_directory(dir.file("runs"));
  write_file(dir.file("runs/7.png"), "an older picture");
  std::filesystem::create_symlink("runs/7.png", dir.file("latest.png"));
  const ChildResult run = run_plot({"-o", "latest.png", "Result.txt"}, dir.path());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(node_at(dir.file("latest.png")).link, "runs/7.png");
  EXPECT_TRUE(read_file(dir.file("runs/7.png")) == picture);
  EXPECT_EQ(folder_names(dir.file("runs")), std::vector<std::string>{"7.png"});
}

}  // namespace
}  // namespace wavebox::testing
