// The unit table: one connection per unit number that has been used, kept
// for the whole run, and the closing of units.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"
#include "runtime/diagnostics.h"

namespace wavebox::textio {

inline constexpr int console_input_unit = -4;
inline constexpr int console_output_unit = -1;

// List-style output lines hold at most this many characters, terminator
// excluded. The width is part of the output format, not a setting: an item
// that would cross it starts a new record, so every line written to the
// console or to Result.txt is laid out against it, and the upper-case name
// marks it as that fixed constant.
inline constexpr int LIST_LINE_WIDTH = 80;

// The first size of the console input unit's line buffer; the reader
// doubles it while a line does not fit.
inline constexpr std::size_t record_buffer_size = 8192;

// A file name as connected is a full path when that stays below 257
// characters; otherwise the given name, whole. Names up to this length are
// kept in the connection itself, longer ones in memory of their own.
inline constexpr std::size_t max_name_length = 256;

enum class PreviousItem { none, text, numeric };

// The record being built by an output statement.
struct OutputRecord {
  char characters[LIST_LINE_WIDTH + 2] = {};  // room for the CR LF behind the text
  int column = 0;
  int room = LIST_LINE_WIDTH;
  bool leading_blank_pending = true;
  PreviousItem previous_item = PreviousItem::none;
};

struct UnitConnection {
  int number = 0;
  bool connected = false;
  std::atomic<bool> busy{false};
  platform::Handle handle = platform::no_handle;
  bool standard_handle = false;  // never closed
  char* name = short_name;       // NUL-terminated: short_name, or allocated
  std::size_t name_length = 0;
  char short_name[max_name_length + 1] = {};
  bool read_only = false;
  bool scratch = false;  // its name was removed at the open, on purpose
  platform::DeviceKind device = platform::DeviceKind::other;
  // The file the handle is open on, read once at the connect: the handle
  // stays on that one file for as long as it is open. A handle that cannot
  // tell it then is asked again at every look.
  platform::FileIdentity identity;
  bool identity_known = false;
  // Line buffer of the console input unit: the current line, then the bytes
  // read beyond it that are held for the next line.
  char* buffer = nullptr;
  std::size_t buffer_size = 0;
  std::size_t held_position = 0;
  std::size_t held_count = 0;
  bool held_ends_with_added_lf = false;  // the last held byte was not read
  bool cut_at_next_write = false;
  // A file this run emptied at the connect and writes: every byte written
  // is kept, so that a change another process makes to it in place (an
  // emptying, an overwrite) is found from its size at the next connect and
  // from its bytes at the last look. A copy rather than a digest: exact,
  // and no larger than what the run writes (4961 bytes for Result.txt).
  bool watched = false;
  char* written = nullptr;
  std::size_t written_count = 0;
  std::size_t written_capacity = 0;
  OutputRecord record;
  bool record_in_progress = false;  // a record started but not yet written

  std::string_view file_name() const { return {name, name_length}; }
  // Keeps a copy of the name. False when a long name found no memory; the
  // connection then has no name.
  bool set_name(std::string_view text);
  void release_name();
  // Adds bytes just written to the copy of a watched file. False when the
  // copy found no memory to grow.
  bool keep_written(const char* bytes, std::size_t count);
};

// Takes the unit for a statement: finds or creates its connection and marks
// it busy. Once the finish routine has begun, the statement waits here for
// the process exit instead.
UnitConnection& lookup_unit(int number);
// How many statements wait in lookup_unit because the finish routine has
// begun; lets a test see that a statement is held there.
int statements_held_at_finish();
// Gives the unit back at the end of a statement.
void release_unit(UnitConnection& unit);
// Closes the unit's handle (a standard handle stays open), forgets the
// connection and gives the unit back: a connect that failed leaves nothing.
void discard_connection(UnitConnection& unit);

// Closes one connection as at the end of the run: a file handle is closed,
// a standard handle stays open (held input bytes are given back to it), and
// the unit is left not connected.
void close_unit(UnitConnection& unit);

// Closes every connected unit that is not busy, in ascending unit number:
// the closer every entry point hands to the run-time's start-up.
void close_all_units();

// The connection of a unit, or nullptr when the unit was never used.
UnitConnection* find_unit(int number);

// Whether a connected unit other than `unit` has the file of this identity
// open by a name of its own (a console unit sent to a file, the result
// file). Units on the standard streams are not counted.
bool file_held_by_another_unit(const UnitConnection& unit, const platform::FileIdentity& identity);

// How many units the table can hold; wavebox uses three.
inline constexpr int max_units = 8;
// Every unit used so far, in ascending unit number. Returns the count.
int units_in_order(UnitConnection* (&out)[max_units]);

// Forgets every unit without closing anything, for tests that run many
// statements in one process.
void reset_units();

}  // namespace wavebox::textio
