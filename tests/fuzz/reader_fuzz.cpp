// Fuzzes the scanner of list-style input directly, without a platform: the
// first byte picks the kinds of up to four items (two bits each: none, int32,
// real64), the rest is the statement's lines, split at each LF. A failure
// comes back from the line source as an exception; it must be one the
// scanner or the end of the lines can raise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "runtime/diagnostic_codes.h"
#include "textio/list_scanner.h"

namespace {

using wavebox::textio::InputItem;
using wavebox::textio::StatementFailure;

struct Failed {
  std::uint32_t code;
};

class Lines final : public wavebox::textio::LineSource {
 public:
  explicit Lines(std::string_view text) : rest_(text) {}
  std::string_view next_line() override {
    if (ended_) fail(wavebox::runtime::code::end_of_file);
    const std::size_t lf = rest_.find('\n');
    if (lf == std::string_view::npos) ended_ = true;
    const std::string_view line = rest_.substr(0, lf);
    rest_ = ended_ ? std::string_view{} : rest_.substr(lf + 1);
    return line;
  }
  [[noreturn]] void fail(StatementFailure failure) override { throw Failed{failure.code}; }

 private:
  std::string_view rest_;
  bool ended_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::int32_t integers[4] = {};
  double reals[4] = {};
  std::vector<InputItem> items;
  for (int i = 0; i < 4; ++i) {
    const int kind = (data[0] >> (2 * i)) & 3;
    if (kind == 1) items.push_back(InputItem::int32(integers[i]));
    if (kind == 2) items.push_back(InputItem::real64(reals[i]));
  }
  Lines lines({reinterpret_cast<const char*>(data) + 1, size - 1});
  std::vector<char> area(wavebox::textio::value_area_size);
  try {
    wavebox::textio::scan_list(lines, lines.next_line(), items, area.data());
  } catch (const Failed& failed) {
    namespace code = wavebox::runtime::code;
    if (failed.code != code::end_of_file.code && failed.code != code::list_syntax_error.code &&
        failed.code != code::input_conversion_error.code) {
      std::abort();
    }
  }
  return 0;
}
