// Whole lines for the console input unit, read as its source hands them
// over: a console line by line, a redirected file in 256-byte reads with the
// position kept right after the line, a pipe byte by byte, the file that
// RTE_READ names in whole-buffer reads with the rest held for the next line.
// A line ends at its LF or at the end of the input; only a disk file's read
// that comes back short ends one without either.
#pragma once

#include <string_view>

#include "textio/failure_exit.h"
#include "textio/list_scanner.h"
#include "textio/unit_table.h"

namespace wavebox::textio {

// How the unit's source hands over its bytes.
enum class ReadMode {
  console,     // a character device: as much as it hands over (a typed line, or keys)
  disk,        // a regular file on standard input: 256-byte reads, position kept after the line
  byte,        // a pipe or anything else: one byte per read
  named_file,  // the file named by RTE_READ: whole-buffer reads, the rest held
};

// The lines of one statement on the unit, which it holds busy. A failure
// ends the statement through the unit's failure exit.
class LineReader final : public LineSource {
 public:
  explicit LineReader(UnitConnection& unit);
  // The next line, in the unit's buffer until the next call; the end of the
  // input, a read that fails and a line of the end-of-input mark alone end
  // the statement.
  std::string_view next_line() override;
  [[noreturn]] void fail(StatementFailure failure) override;

 private:
  UnitConnection& unit_;
  ReadMode mode_;
};

}  // namespace wavebox::textio
