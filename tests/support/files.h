// Temporary folders and whole-file reads and writes for the tests, on every
// platform the tests run on.
#pragma once

#include <string>

namespace wavebox::testing {

// The folder for temporary files: $TMPDIR, or /tmp when it is unset or empty;
// on Windows the system's own temporary folder.
std::string temp_root();

// A fresh empty folder under temp_root(), private to the test runner, removed
// with everything in it when the object goes.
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

}  // namespace wavebox::testing
