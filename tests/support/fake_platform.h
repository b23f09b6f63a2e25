// An in-memory platform for the text layer's tests: standard input served
// from a string as a console, a regular file or a pipe, standard output and
// error captured, and the process exit turned into an exception.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace wavebox::testing {

// Thrown where wavebox would end the process.
struct ProcessExit {
  int status;
};

class FakePlatform {
 public:
  // Standard input holds `input` and looks like `kind`: a character device
  // hands over one line per read, a regular file is seekable, anything else
  // gives what it has.
  explicit FakePlatform(std::string input_bytes = {},
                        platform::DeviceKind input_kind = platform::DeviceKind::other);
  ~FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  std::string output;              // bytes written to standard output
  std::string errors;              // bytes written to standard error
  std::size_t output_writes = 0;   // write requests on standard output
  std::size_t error_writes = 0;    // write requests on standard error
  std::size_t file_writes = 0;     // write requests on any other descriptor
  std::size_t input_position = 0;  // where standard input stands now
  std::size_t reads = 0;           // read requests on standard input
  std::size_t largest_read = 0;    // the largest request made
  int write_error = 0;             // when set, writes to standard output fail with this system code
  int read_error = 0;              // when set, reads from standard input fail with this system code
  int allocations_left = -1;       // allocations that succeed before they fail; -1: all
  bool fail_reallocation = false;  // when set, growing a block fails
  // When set, standard output and error name the same file (as with 2>&1),
  // though their bytes are still kept apart here.
  bool output_shares_error_stream = false;

  std::string input;
  platform::DeviceKind kind;
  // Input positions that no read reaches past: what a terminal's key press
  // or a pipe's writer hands over before the rest has come.
  std::vector<std::size_t> read_stops;

  // Copies the next input bytes into `buffer` as a read of the device kind
  // gets them; returns how many.
  std::size_t take_input(void* buffer, std::size_t count);

 private:
  // The run-time and the units as at the start of a process, and cleared
  // again after.
  static void begin_run();
  static void end_run();
};

// A failure as the system reports it: its code, for write_error and
// read_error, and the line wavebox shows for it.
struct SystemFailure {
  int code;
  std::string line;
};
SystemFailure device_failure();  // the device failed the transfer
SystemFailure disk_full();

// The exit code of a process that ends with severe diagnostic `number`, as
// its parent sees it: the number on Linux, 0xC0000000 plus the number on
// Windows.
int severe_exit_code(int number);

// The status of the process end that `action` runs into, or -1 when it
// returns normally.
template <typename Action>
int exit_status_of(Action&& action) {
  try {
    action();
  } catch (const ProcessExit& exit) {
    return exit.status;
  }
  return -1;
}

}  // namespace wavebox::testing
