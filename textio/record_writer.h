// List-style output: items laid out as records of at most 80 characters, a
// record handed to the unit's sink the moment it is complete.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wavebox::textio {

struct UnitConnection;

// One output statement, begun by begin_list_output. Beginning it takes the
// unit (the console output unit is connected on its first use) and opens the
// first record; end_list_output() writes the open record and gives the unit
// back. A write that fails ends the process through the failure exit from
// inside the call, so nothing after it runs. An item after
// end_list_output(), a second end_list_output(), or a statement that goes
// without it is an internal consistency check failure.
class RecordWriter {
 public:
  ~RecordWriter();
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // Appends a text item: written byte for byte, no quotes.
  void put_text(const char* bytes, std::size_t length);
  // Appends a signed 32-bit integer item (12 columns).
  void put_int32(std::int32_t value);
  // Appends an IEEE single item, given by its bit pattern (15 columns).
  void put_real32(std::uint32_t bits);
  // Ends the statement: writes the open record and gives the unit back.
  void end_list_output();

 private:
  explicit RecordWriter(int number);
  friend RecordWriter begin_list_output(int number);

  UnitConnection& unit_in_statement();
  void put_field(const char* field, int width);
  void write_record();
  void next_record();

  UnitConnection* unit_;  // nullptr once the statement has ended
};

// Begins an output statement on the unit.
[[nodiscard]] RecordWriter begin_list_output(int number);

}  // namespace wavebox::textio
