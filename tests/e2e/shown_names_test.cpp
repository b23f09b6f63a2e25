// Names that hold control bytes, as diagnostics and tracebacks show them: a
// folder, a file or the program itself named with a line feed, a carriage
// return, a terminal's escape sequences, BEL, DEL or a tab, each shown
// escaped; UTF-8 and backslashes as they are. Bytes compared from outside.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/traceback_row.h"

namespace wavebox::testing {
namespace {

struct ShownName {
  const char* what;
  std::string raw;    // the bytes in the name
  std::string shown;  // the bytes the diagnostic shows for them
};

const std::vector<ShownName> names = {
    {"line feed", "a\nb", "a\\nb"},
    {"carriage return", "a\rb", "a\\rb"},
    {"clear screen", "a\033[2Jb", "a\\033[2Jb"},
    {"window title", "\033]0;t\007", "\\033]0;t\\007"},
    {"BEL", "a\007b", "a\\007b"},
    {"DEL", "a\177b", "a\\177b"},
    {"tab", "a\tb", "a\\tb"},
    {"other C0 bytes", std::string("a\001\037b", 4), "a\\001\\037b"},
    {"UTF-8 and a backslash", "gr\xc3\xbc\xc3\x9f\\e \xe2\x82\xac",
     "gr\xc3\xbc\xc3\x9f\\e \xe2\x82\xac"},
};

std::string severe_line(int number, const std::string& text, int unit, const std::string& file) {
  return "runmsg: severe (" + std::to_string(number) + "): " + text + ", unit " +
         std::to_string(unit) + ", file " + file + "\r\r\n";
}

// Standard error holds no control byte but the line ends' CR and LF.
bool only_line_ends(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 || byte == 0x7F) && byte != '\r' && byte != '\n') return false;
  }
  return true;
}

TEST(ShownNames, CurrentFolderInTheResultFilesName) {
  // Result.txt made a folder: the connect fails, naming the full path.
  for (const ShownName& name : names) {
    TempDir dir;
    const std::string folder = dir.file("run" + name.raw + "end");
    ASSERT_TRUE(std::filesystem::create_directories(folder + "/Result.txt")) << name.what;
    const ChildResult run =
        run_child({.input = "1\n1\n", .env = {"RTE_DISABLE_STACK_TRACE=1"}, .cwd = folder});
    EXPECT_EQ(run.err, severe_line(9, "permission to access file denied", 1,
                                   dir.file("run" + name.shown + "end/Result.txt")))
        << name.what;
    EXPECT_TRUE(only_line_ends(run.err)) << name.what;
    EXPECT_EQ(run.exit_code, 9) << name.what;
  }
}

TEST(ShownNames, MissingInputFileNamedByTheEnvironment) {
  for (const ShownName& name : names) {
    TempDir dir;
    const ChildResult run =
        run_child({.input = "1\n1\n",
                   .env = {"RTE_READ=in" + name.raw + ".txt", "RTE_DISABLE_STACK_TRACE=1"},
                   .cwd = dir.path()});
    EXPECT_EQ(run.err, severe_line(29, "file not found", -4, dir.file("in" + name.shown + ".txt")))
        << name.what;
    EXPECT_TRUE(only_line_ends(run.err)) << name.what;
    EXPECT_EQ(run.exit_code, 29) << name.what;
  }
}

TEST(ShownNames, ProgramsOwnNameInTheTraceback) {
  if (wavebox_is_emulated()) {
    GTEST_SKIP() << "wavebox runs through an emulator here, so a copy of it started by its own "
                    "name would not run";
  }
  const std::string line = severe_line(59, "list-directed I/O syntax error", -4, "CONIN$");
  const std::string header =
      "Image              PC        Routine            Line        Source             \r\n";
  std::vector<ShownName> images;
  images.reserve(names.size() + 1);
  for (const ShownName& name : names) {
    images.push_back({name.what, "w" + name.raw + "b", "w" + name.shown + "b"});
  }
  // An escape that would end past the column's 17 bytes is left out whole.
  images.push_back({"escape at the column's end", "wavebox-sixteen\033x", "wavebox-sixteen"});
  for (const ShownName& image : images) {
    TempDir dir;
    const std::string program = dir.file(image.raw);
    std::filesystem::copy_file(wavebox_path(), program);
    ASSERT_EQ(chmod(program.c_str(), 0755), 0) << image.what;
    const ChildResult run = run_child({.argv = {program}, .input = "x\n", .cwd = dir.path()});
    EXPECT_EQ(run.exit_code, 59) << image.what;
    if (run.err.compare(0, line.size() + header.size(), line + header) != 0) {
      ADD_FAILURE() << image.what << ": " << run.err;
      continue;
    }
    // The program's rows name it, escaped, in its 17 columns; a build that
    // links the C library dynamically has rows of that library's too.
    std::string expected_image = image.shown;
    expected_image.resize(17, ' ');
    std::size_t at = line.size() + header.size();
    int program_rows = 0;
    for (std::size_t end = run.err.find("\r\n", at); end != std::string::npos;
         at = end + 2, end = run.err.find("\r\n", at)) {
      TracebackRow row;
      if (!parse_traceback_row(run.err.substr(at, end - at), row)) break;
      if (row.image == expected_image) ++program_rows;
    }
    EXPECT_GT(program_rows, 0) << image.what << ": " << run.err;
    EXPECT_EQ(run.err.substr(at), "\r\nIncrementally linked image--PC correlation disabled.\r\n")
        << image.what;
    EXPECT_TRUE(only_line_ends(run.err)) << image.what;
  }
}

}  // namespace
}  // namespace wavebox::testing
