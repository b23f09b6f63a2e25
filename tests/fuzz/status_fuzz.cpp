// Fuzzes the STATUS keyword decoding of the connect statement against a
// plain restatement of its rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "textio/connection.h"

namespace {

using wavebox::textio::OpenStatus;

// Upper-case every letter, drop trailing blanks, compare with the five words.
bool reference(std::string value, OpenStatus& status) {
  while (!value.empty() && value.back() == ' ') value.pop_back();
  for (char& c : value) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  if (value == "OLD")
    status = OpenStatus::old;
  else if (value == "NEW")
    status = OpenStatus::new_file;
  else if (value == "SCRATCH")
    status = OpenStatus::scratch;
  else if (value == "UNKNOWN")
    status = OpenStatus::unknown;
  else if (value == "REPLACE")
    status = OpenStatus::replace;
  else
    return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  OpenStatus decoded = OpenStatus::absent;
  OpenStatus expected = OpenStatus::absent;
  const bool valid = wavebox::textio::decode_status(value, decoded);
  if (valid != reference(std::string(value), expected)) std::abort();
  if (valid && decoded != expected) std::abort();
  return 0;
}
