// The exit statuses that the README and the manual page list, against the
// diagnostic catalogue: every severe number wavebox can end with is listed,
// in both documents, with the same words.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "runtime/diagnostic_catalogue.h"
#include "runtime/diagnostics.h"

namespace wavebox::testing {
namespace {

using StatusList = std::map<int, std::string>;

std::string source_file(const std::string& name) {
  std::ifstream in(std::string(WAVEBOX_SOURCE_DIR) + "/" + name);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// The lines of `text` from the one starting with `heading` up to the next
// line starting with `next`.
std::istringstream section(const std::string& text, const std::string& heading,
                           const std::string& next) {
  const std::size_t start = text.find(heading + "\n");
  if (start == std::string::npos) return std::istringstream("");
  std::size_t end = text.find("\n" + next, start + heading.size());
  if (end == std::string::npos) end = text.size();
  return std::istringstream(text.substr(start, end - start));
}

// Rows "| 38 | write error |" of the README's table.
StatusList readme_statuses() {
  std::istringstream lines =
      section(source_file("README.md"), "## Diagnostics and exit statuses", "## ");
  StatusList list;
  std::string line;
  while (std::getline(lines, line)) {
    int status = 0;
    char words[128] = {};
    if (std::sscanf(line.c_str(), "| %d | %127[^|]|", &status, words) == 2) {
      std::string text = words;
      while (!text.empty() && text.back() == ' ') text.pop_back();
      list[status] = text;
    }
  }
  return list;
}

// Entries ".TP", ".B 38", "write error" of the manual's EXIT STATUS section.
StatusList manual_statuses() {
  std::istringstream lines = section(source_file("doc/wavebox.1"), ".SH EXIT STATUS", ".SH");
  StatusList list;
  std::string line, words;
  while (std::getline(lines, line)) {
    int status = 0;
    char rest = 0;
    if (std::sscanf(line.c_str(), ".B %d%c", &status, &rest) == 1 && std::getline(lines, words)) {
      std::string text;
      for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == '\\' && i + 1 < words.size() && words[i + 1] == '-') continue;  // \-
        text += words[i];
      }
      list[status] = text;
    }
  }
  return list;
}

// Every status a run can end with, as the shell sees it: the console events'
// and the severe catalogue numbers modulo 256.
std::map<int, std::uint32_t> possible_statuses() {
  std::map<int, std::uint32_t> statuses{{0, 0}, {1, 0}, {2, 0}, {130, 0}};
  for (std::uint32_t number = 0; number <= 0xFFFF; ++number) {
    const std::uint32_t code = 0xC0000000u | number;
    if (std::strcmp(runtime::catalogue_text(code), "Message not found\n") != 0) {
      statuses[static_cast<int>(number % 256)] = code;
    }
  }
  return statuses;
}

TEST(ExitStatusList, CatalogueHasTheNumbersTheRunIsKnownToEndWith) {
  const auto statuses = possible_statuses();
  for (int status : {24, 29, 30, 38, 59, 64, 161, 170, 201}) {
    EXPECT_TRUE(statuses.count(status)) << status;
  }
}

TEST(ExitStatusList, ReadmeListsEveryPossibleStatusAndNoOther) {
  const StatusList readme = readme_statuses();
  for (const auto& [status, code] : possible_statuses()) {
    EXPECT_TRUE(readme.count(status)) << "README.md leaves out status " << status;
  }
  for (const auto& [status, text] : readme) {
    EXPECT_TRUE(possible_statuses().count(status)) << "README.md lists status " << status;
  }
}

TEST(ExitStatusList, ManualListsTheSameStatusesInTheSameWords) {
  EXPECT_EQ(manual_statuses(), readme_statuses());
}

}  // namespace
}  // namespace wavebox::testing
