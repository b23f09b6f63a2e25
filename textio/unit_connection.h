// One unit's connection: its handle and file, the console input's line
// buffer, the copy of a watched file's bytes and the record in progress.
#pragma once

#include <atomic>
#include <cstddef>
#include <string_view>

#include "platform/platform.h"
#include "textio/record_layout.h"

namespace wavebox::textio {

inline constexpr int console_input_unit = -4;
inline constexpr int console_output_unit = -1;

// The first size of the console input unit's line buffer; the reader
// doubles it while a line does not fit.
inline constexpr std::size_t record_buffer_size = 8192;

// A file name as connected is a full path when that stays below 257
// characters; otherwise the given name, whole. Names up to this length are
// kept in the connection itself, longer ones in memory of their own.
inline constexpr std::size_t max_name_length = 256;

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
  // Frees the line buffer and the copy of a watched file.
  void release_buffers();
  // Leaves the connection as a unit of this number that was never used;
  // its buffers stay.
  void reset(int unit_number);
};

}  // namespace wavebox::textio
