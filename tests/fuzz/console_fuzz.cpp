// Fuzzes whole input statements, line reading included: the first byte picks
// the source kind, the rest is standard input; a level is read, then a
// closing entry, as in a run. A diagnostic ends the input instead of the
// process.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/support/fake_platform.h"
#include "textio/console_reader.h"

namespace {

using wavebox::platform::DeviceKind;

bool is_reader_diagnostic(int status) {
  switch (status) {
    case 22:  // record too long
    case 24:  // end of file
    case 39:  // read error
    case 41:  // no memory
    case 59:  // syntax error
    case 64:  // conversion error
      return true;
    default:
      return false;
  }
}

// The one line a failed statement leaves on standard error.
bool is_diagnostic_line(const std::string& errors, int status) {
  const std::string start = "runmsg: severe (" + std::to_string(status) + "): ";
  const std::string end = ", unit -4, file CONIN$\r\r\n";
  return errors.size() > start.size() + end.size() && errors.compare(0, start.size(), start) == 0 &&
         errors.compare(errors.size() - end.size(), end.size(), end) == 0 &&
         errors.find('\n') == errors.size() - 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr DeviceKind kinds[] = {DeviceKind::character, DeviceKind::disk, DeviceKind::other};
  wavebox::testing::FakePlatform fake(
      std::string(reinterpret_cast<const char*>(data) + 1, size - 1), kinds[data[0] % 3]);
  std::int32_t level = 0;
  double entry = 0.0;
  const int status = wavebox::testing::exit_status_of([&] {
    wavebox::textio::read_list({wavebox::textio::InputItem::int32(level)});
    wavebox::textio::read_list({wavebox::textio::InputItem::real64(entry)});
  });
  if (status == -1) {
    if (!fake.errors.empty()) std::abort();  // a statement that succeeds says nothing
    return 0;
  }
  if (!is_reader_diagnostic(status) || !is_diagnostic_line(fake.errors, status)) std::abort();
  return 0;
}
