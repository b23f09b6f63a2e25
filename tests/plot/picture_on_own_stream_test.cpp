// wavebox-plot -o naming one of its own open streams (/dev/stdout,
// /dev/fd/3, the very file standard output is open on): the picture is
// written through the stream, appended or at its position, and the file is
// never replaced.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "plot/own_stream.h"
#include "tests/plot/plot_test_support.h"

namespace wavebox::testing {
namespace {

ino_t inode_of(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

struct StreamCase {
  const char* what;
  std::vector<std::string> arguments;
  int stream;        // the descriptor the shell opens on "stream.log"; -1 none
  int flags;         // how: O_APPEND for >>, O_TRUNC for >, neither for 1<> at `seek`
  std::string held;  // what the file holds before
  off_t seek;        // where the descriptor is when the run starts
  std::string kept;  // what of `held` is still there, before the picture
};

const std::vector<StreamCase>& stream_cases() {
  static const std::vector<StreamCase> cases = {
      {"-o /dev/stdout >> log", {"-o", "/dev/stdout"}, 1, O_APPEND, "a line\n", 0, "a line\n"},
      {"-o /dev/stdout > file", {"-o", "/dev/stdout"}, 1, O_TRUNC, "old bytes\n", 0, ""},
      {"-o /dev/stdout 1<> file, at byte 4", {"-o", "/dev/stdout"}, 1, 0, "abcdefgh", 4, "abcd"},
      {"-o /proc/self/fd/1 >> log",
       {"-o", "/proc/self/fd/1"},
       1,
       O_APPEND,
       "a line\n",
       0,
       "a line\n"},
      {"-o /dev/stderr 2>> log", {"-o", "/dev/stderr"}, 2, O_APPEND, "a line\n", 0, "a line\n"},
      {"-o /dev/fd/3 3>> log", {"-o", "/dev/fd/3"}, 3, O_APPEND, "a line\n", 0, "a line\n"},
      {"-o through a link to /dev/stdout >> log",
       {"-o", "out.png"},
       1,
       O_APPEND,
       "a line\n",
       0,
       "a line\n"},
      // The very file standard output appends to, named as it is.
      {"-o stream.log >> stream.log", {"-o", "stream.log"}, 1, O_APPEND, "a line\n", 0, "a line\n"},
      {"-o stream.log 2>> stream.log",
       {"-o", "stream.log"},
       2,
       O_APPEND,
       "a line\n",
       0,
       "a line\n"},
      // Standard output a pipe, which the test reads.
      {"-o /dev/stdout | reader", {"-o", "/dev/stdout"}, -1, 0, "", 0, ""},
  };
  return cases;
}

TEST(PictureOnOwnStream, WrittenThroughTheStreamNeverReplaced) {
  TempDir reference_dir;
  const std::string picture = reference_picture(reference_dir);
  for (const StreamCase& row : stream_cases()) {
    TempDir dir;
    wavebox_result(dir, 3);
    const std::string log = dir.file("stream.log");
    std::filesystem::create_symlink("/proc/self/fd/1", dir.file("out.png"));
    ChildOptions options;
    if (row.stream >= 0) {
      write_file(log, row.held);
      const int flags = O_WRONLY | row.flags;
      const int stream = row.stream;
      const off_t seek = row.seek;
      options.in_child = [log, flags, stream, seek] {
        const int fd = open(log.c_str(), flags);
        if (fd < 0 || lseek(fd, seek, SEEK_SET) < 0 || dup2(fd, stream) < 0) _exit(125);
        if (fd != stream) close(fd);
      };
    }
    const ino_t inode = inode_of(log);
    const std::vector<std::string> names = folder_names(dir.path());
    std::vector<std::string> arguments = row.arguments;
    arguments.emplace_back("Result.txt");
    const ChildResult run = run_plot(arguments, dir.path(), options);
    EXPECT_EQ(run.exit_code, 0) << row.what << ": " << run.err;
    EXPECT_EQ(run.err, "") << row.what;
    if (row.stream < 0) {
      EXPECT_EQ(run.out.size(), picture.size()) << row.what;
      EXPECT_TRUE(run.out == picture) << row.what;
    } else {
      EXPECT_EQ(run.out, "") << row.what;
      const std::string held = read_file(log);
      EXPECT_EQ(held.size(), row.kept.size() + picture.size()) << row.what;
      EXPECT_TRUE(held == row.kept + picture)
          << row.what << ": the picture is not after \"" << row.kept << "\"";
      EXPECT_EQ(inode_of(log), inode) << row.what << ": the file was replaced";
    }
    EXPECT_EQ(folder_names(dir.path()), names) << row.what << ": a file was made beside it";
  }
}

// A stream that cannot take the picture is refused with its line, and the
// file it is open on is left as it was.
TEST(PictureOnOwnStream, ReadOnlyStreamIsRefusedNotReplaced) {
  TempDir dir;
  wavebox_result(dir, 3);
  const std::string input = dir.file("input.txt");
  write_file(input, "read, never written\n");
  const ChildResult run =
      run_plot({"-o", "/dev/stdin", "Result.txt"}, dir.path(), {.stdin_path = input});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err,
            std::string("wavebox-plot: cannot write /dev/stdin: ") + std::strerror(EBADF) + "\n");
  EXPECT_EQ(read_file(input), "read, never written\n");
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"Result.txt", "input.txt"}));
}

// A standard stream closed when wavebox-plot started is held on /dev/null:
// a picture named for it (/dev/stdout, /proc/self/fd/1) has nowhere to go,
// and is refused rather than swallowed with success.
TEST(PictureOnOwnStream, StreamClosedAtStartIsRefused) {
  for (const char* name : {"/dev/stdout", "/proc/self/fd/1"}) {
    TempDir dir;
    wavebox_result(dir, 3);
    const ChildResult run =
        run_plot({"-o", name, "Result.txt"}, dir.path(), {.close_stdout = true});
    EXPECT_EQ(run.exit_code, 2) << name;
    EXPECT_EQ(run.err, std::string("wavebox-plot: cannot write ") + name +
                           ": standard output was closed when wavebox-plot started\n")
        << name;
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"Result.txt"})) << name;
  }
}

// The names that lead to a descriptor of this (test) process, looked at here.
TEST(PictureOnOwnStream, NamesOfOwnDescriptors) {
  TempDir dir;
  const int spare = open(dir.file("spare").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(spare, 3) << std::strerror(errno);
  const std::string spare_entry = "/proc/self/fd/" + std::to_string(spare);
  std::filesystem::create_symlink(spare_entry, dir.file("link"));
  std::filesystem::create_symlink("link", dir.file("link-to-link"));
  std::filesystem::create_symlink("/proc/self", dir.file("self"));
  write_file(dir.file("plain"), "");
  struct Name {
    std::string path;
    int fd;
  };
  const std::vector<Name> names = {
      {"/proc/self/fd/2", 2},
      {"/proc/thread-self/fd/" + std::to_string(spare), spare},
      {spare_entry, spare},
      {"/proc/self/fd/../fd/" + std::to_string(spare), spare},
      {dir.file("link"), spare},
      {dir.file("link-to-link"), spare},
      {dir.file("self") + "/fd/" + std::to_string(spare), spare},
      // The file itself, by its own name, is no standard stream here.
      {dir.file("spare"), -1},
      {dir.file("plain"), -1},
      {dir.file("missing"), -1},
      {"/proc/self/fd/0" + std::to_string(spare), -1},
      {"/proc/self/fdinfo/" + std::to_string(spare), -1},
  };
  for (const Name& name : names) {
    EXPECT_EQ(plot::own_descriptor_named(name.path), name.fd) << name.path;
  }
  if (std::filesystem::is_symlink("/dev/stdout")) {
    EXPECT_EQ(plot::own_descriptor_named("/dev/stdout"), 1);
    EXPECT_EQ(plot::own_descriptor_named("/dev/fd/" + std::to_string(spare)), spare);
  }
  close(spare);
}

}  // namespace
}  // namespace wavebox::testing
