// The scanner of list-style input: finds the values of one statement in its
// lines by the free-form entry rules, classifies each, and converts it to the
// item that receives it. A function of its lines alone: they come from a
// LineSource, and so does the one error path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "textio/failure_exit.h"

namespace wavebox::textio {

// One item of an input statement and the variable that receives its value.
// A variable that receives no value keeps what it held.
struct InputItem {
  enum class Kind { int32, real64 };
  Kind kind;
  void* target;

  static InputItem int32(std::int32_t& variable) { return {Kind::int32, &variable}; }
  static InputItem real64(double& variable) { return {Kind::real64, &variable}; }
};

// Where the scanner gets its lines and where its failures go.
class LineSource {
 public:
  // The statement's next line, without its line end. A source that has no
  // more fails the statement itself (end of file).
  virtual std::string_view next_line() = 0;
  // Ends the statement with the failure; does not return.
  [[noreturn]] virtual void fail(StatementFailure failure) = 0;

 protected:
  ~LineSource() = default;
};

// The room a quoted value may fill, its last byte kept free.
inline constexpr std::size_t value_area_size = 2050;

// Scans one statement: its values from `first_line` and, where the list goes
// on, the lines after it; each item gets its value, or keeps what it held
// (a null value, or a list ended by a slash). `value_area` holds
// value_area_size bytes for a quoted value.
void scan_list(LineSource& lines, std::string_view first_line, std::span<const InputItem> items,
               char* value_area);

}  // namespace wavebox::textio
