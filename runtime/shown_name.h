// Names as diagnostics show them: control bytes escaped, so that a file or
// module name can neither end a line early nor send commands to a terminal.
#pragma once

#include <cstddef>
#include <string_view>

namespace wavebox::runtime {

// Copies `name` into `out`, each C0 control byte (0x00 to 0x1F) and DEL
// (0x7F) written as an escape: tab, line feed and carriage return as \t, \n
// and \r, every other one as a backslash and three octal digits (\033 for
// ESC). Every other byte stays as it is: printable ASCII, the backslash
// (Windows paths hold it) and each byte from 0x80 up, so UTF-8 names read as
// before. Stops before a byte whose form no longer fits in front of the NUL
// that ends the text, so that no escape is cut in two. Returns the length
// written, without the NUL. Allocates nothing: the fault path uses it.
std::size_t copy_shown_name(std::string_view name, char* out, std::size_t capacity);

}  // namespace wavebox::runtime
