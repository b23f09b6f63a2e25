// Local sockets bound where wavebox expects files: Result.txt and the
// console units' files are no device a run can open (42); a diagnostics
// file that is a socket is passed over. The socket is left as it was.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace wavebox::testing {
namespace {

const std::string prompt = " Energy level?\r\n";
const std::string syntax_line =
    "runmsg: severe (59): list-directed I/O syntax error, unit -4, file CONIN$\r\r\n";

std::string no_device_line(int unit, const std::string& file) {
  return "runmsg: severe (42): no such device, unit " + std::to_string(unit) + ", file " + file +
         "\r\r\n";
}

// Binds a local socket to `name` in `folder` from a child of its own, whose
// working folder it may change (a socket's name is short, the folder's may
// not be); the name stays bound after the child has gone.
bool bind_socket(const std::string& folder, const std::string& name) {
  const pid_t child = fork();
  if (child == 0) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, name.c_str(), sizeof address.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = fd >= 0 && chdir(folder.c_str()) == 0 &&
                       bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    _exit(bound ? 0 : 1);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

bool is_socket(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

struct Row {
  const char* what;
  const char* socket_name;  // bound in the run's folder
  const char* variable;     // names the socket, when not empty
  const char* input;
  const char* out;  // standard output
  int err_unit;     // 0: standard error holds the syntax diagnostic alone
  int status;
};

TEST(SocketFiles, ASocketIsNoDeviceToOpenAndNoFileToLogTo) {
  const Row rows[] = {
      {"Result.txt", "Result.txt", "", "1\n1\n", prompt.c_str(), 1, 42},
      {"console output", "out.sock", "RTE_PRINT", "1\n1\n", "", -1, 42},
      {"console input", "in.sock", "RTE_READ", "1\n1\n", prompt.c_str(), -4, 42},
      {"RTEUNIT0", "unit0.sock", "RTEUNIT0", "x\n", prompt.c_str(), 0, 59},
      {"diagnostics log", "log.sock", "RTE_DIAGNOSTIC_LOG_FILE", "x\n", prompt.c_str(), 0, 59},
      {"RTEUNIT0, good run", "unit0.sock", "RTEUNIT0", "1\n1\n", wavebox_dialogue.c_str(), 0, 0},
  };
  for (const Row& row : rows) {
    TempDir dir;
    const std::string socket_path = dir.file(row.socket_name);
    ASSERT_TRUE(bind_socket(dir.path(), row.socket_name)) << row.what << ": " << socket_path;
    ChildOptions options{.input = row.input, .cwd = dir.path()};
    options.env.push_back("RTE_DISABLE_STACK_TRACE=1");
    if (*row.variable != '\0')
      options.env.push_back(std::string(row.variable) + "=" + row.socket_name);
    const ChildResult run = run_child(options);
    EXPECT_EQ(run.signal, 0) << row.what;
    EXPECT_EQ(run.exit_code, row.status) << row.what << run.err;
    EXPECT_EQ(run.out, row.out) << row.what;
    const std::string err = row.err_unit == 0 ? (row.status == 0 ? "" : syntax_line)
                                              : no_device_line(row.err_unit, socket_path);
    EXPECT_EQ(run.err, err) << row.what;
    EXPECT_TRUE(is_socket(socket_path)) << row.what << ": the socket was replaced";
    if (row.status == 0) {
      EXPECT_EQ(read_file(dir.file("Result.txt")).size(), 4961U) << row.what;
    }
  }
}

}  // namespace
}  // namespace wavebox::testing
