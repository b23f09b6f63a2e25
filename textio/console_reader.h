// List-style input from the console input unit: whole lines, values found by
// the free-form entry rules, each converted to the item that receives it.
#pragma once

#include <cstdint>
#include <initializer_list>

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

// Performs one input statement on the console input unit. Returns when every
// item has been dealt with; a failure ends the run with its diagnostic.
void read_list(std::initializer_list<InputItem> items);

}  // namespace wavebox::textio
