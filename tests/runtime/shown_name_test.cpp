// The escaped form of names in diagnostics: which bytes are escaped, how,
// and where a text that does not fit is cut.
#include "runtime/shown_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wavebox::testing {
namespace {

struct Case {
  std::string name;
  std::size_t capacity;  // with the NUL
  std::string shown;
};

TEST(ShownName, EscapesControlBytesAndCutsBetweenEscapes) {
  std::string every_c0;
  for (int byte = 0; byte < 0x20; ++byte) every_c0 += static_cast<char>(byte);
  const std::vector<Case> cases = {
      {"plain/name.txt", 64, "plain/name.txt"},
      {"tab\tlf\ncr\r", 64, "tab\\tlf\\ncr\\r"},
      {every_c0, 256,
       "\\000\\001\\002\\003\\004\\005\\006\\007\\010\\t\\n\\013\\014\\r\\016\\017"
       "\\020\\021\\022\\023\\024\\025\\026\\027\\030\\031\\032\\033\\034\\035\\036\\037"},
      {"\x7f", 64, "\\177"},
      {"C:\\work\\Result.txt", 64, "C:\\work\\Result.txt"},
      {"\xc3\xa9\xe2\x82\xac\x80\xff", 64, "\xc3\xa9\xe2\x82\xac\x80\xff"},
      {" ~", 64, " ~"},
      // Room for "ab" and part of "\033": the escape is left out whole.
      {"ab\033c", 5, "ab"},
      {"ab\033c", 6, "ab"},
      {"ab\033c", 7, "ab\\033"},
      {"ab\ncd", 4, "ab"},
      {"ab\ncd", 5, "ab\\n"},
      {"abc", 1, ""},
  };
  for (const Case& c : cases) {
    std::string out(c.capacity + 8, '#');  // bytes past the capacity stay untouched
    const std::size_t length = runtime::copy_shown_name(c.name, out.data(), c.capacity);
    EXPECT_EQ(out.substr(0, length), c.shown) << c.name;
    EXPECT_EQ(length, c.shown.size()) << c.name;
    EXPECT_EQ(out[length], '\0') << c.name;
    EXPECT_EQ(out.substr(c.capacity), std::string(8, '#')) << c.name;
  }
  char untouched = '#';
  EXPECT_EQ(runtime::copy_shown_name("abc", &untouched, 0), 0u);
  EXPECT_EQ(untouched, '#');
}

}  // namespace
}  // namespace wavebox::testing
