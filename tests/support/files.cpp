// Temporary folders and whole files: mkdtemp on Linux, a fresh random name
// on Windows.
#include "tests/support/files.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

#ifndef _WIN32
#include <stdlib.h>
#endif

namespace wavebox::testing {

#ifdef _WIN32
std::string temp_root() {
  return std::filesystem::temp_directory_path().string();
}

TempDir::TempDir() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ostringstream name;
    name << temp_root() << "\\wavebox-test-" << std::hex << random();
    std::error_code failed;
    if (std::filesystem::create_directory(name.str(), failed)) {
      path_ = name.str();
      return;
    }
  }
  throw std::runtime_error("no fresh folder in " + temp_root());
}
#else
std::string temp_root() {
  const char* root = getenv("TMPDIR");
  return root != nullptr && *root != '\0' ? root : "/tmp";
}

TempDir::TempDir() {
  std::string pattern = temp_root() + "/wavebox-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp in " + temp_root());
  path_ = pattern;
}
#endif

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool file_exists(const std::string& path) {
  return std::filesystem::exists(path);  // throws when it cannot tell
}

}  // namespace wavebox::testing
