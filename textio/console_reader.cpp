// The console reader: one input statement on the console input unit, its
// lines from the line reader and its values from the scanner.
#include "textio/console_reader.h"

#include "runtime/diagnostic_codes.h"
#include "textio/connection.h"
#include "textio/line_reader.h"
#include "textio/list_scanner.h"
#include "textio/unit_table.h"

namespace wavebox::textio {
namespace {

// The value area lives for one statement.
struct ValueArea {
  char* bytes = nullptr;
  ~ValueArea() { platform::release(bytes); }
};

}  // namespace

void read_list(std::initializer_list<InputItem> items) {
  UnitConnection& unit = lookup_unit(console_input_unit);
  if (!unit.connected) connect_console_unit(unit);
  LineReader reader(unit);
  // Every statement begins on a new line.
  const std::string_view first_line = reader.next_line();
  ValueArea area;
  area.bytes = static_cast<char*>(platform::allocate(value_area_size));
  if (area.bytes == nullptr) reader.fail(runtime::code::no_memory);
  scan_list(reader, first_line, {items.begin(), items.size()}, area.bytes);
  release_unit(unit);
}

}  // namespace wavebox::textio
