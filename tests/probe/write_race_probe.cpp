// A whole run under wavebox's own process entry in which another program
// writes a file at a moment the test chooses: right after a write of the
// run was cut short by the file-size limit, or while the run reads its
// result file back.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string_view>

#include "platform/platform_table.h"
#include "runtime/console_events.h"
#include "runtime/startup.h"
#include "sim/driver/driver.h"
#include "sim/numerics/numerics.h"
#include "textio/unit_closing.h"
#include "textio/unit_table.h"

namespace {

using namespace wavebox;

// Writes as another program would, beyond the file-size limit that binds
// the run: the soft limit is lifted for the write, then put back.
void write_as_other_program(const char* path, std::string_view bytes) {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  const rlimit lifted{limit.rlim_max, limit.rlim_max};
  if (setrlimit(RLIMIT_FSIZE, &lifted) != 0) _exit(93);
  const int other = ::open(path, O_WRONLY | O_APPEND);
  if (other < 0) _exit(94);
  if (::write(other, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) _exit(95);
  ::close(other);
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(96);
}

// Another program appends a line to the log on the run's standard output
// once a write there has failed, the limit met in the middle of a record:
// after the part that fit, before the run does anything about it.
const char* shared_log = nullptr;
bool appended = false;
platform::Outcome appending_after_cut(platform::Handle handle, const void* buffer,
                                      std::size_t count) {
  const platform::Outcome put = platform::default_table().write_all(handle, buffer, count);
  if (!put.ok() && handle == platform::standard_output && !appended) {
    appended = true;
    write_as_other_program(shared_log, "another program's line\n");
  }
  return put;
}

// Another program appends to Result.txt while the run reads it back after
// the closing entry: right after the first block was read.
bool grown = false;
platform::Outcome growing_read_at(platform::Handle handle, long long offset, void* buffer,
                                  std::size_t count) {
  const platform::Outcome got = platform::default_table().read_at(handle, offset, buffer, count);
  if (got.ok() && got.value > 0 && handle.value > platform::standard_error.value && !grown) {
    grown = true;
    write_as_other_program("Result.txt", "the other program's\n");
  }
  return got;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "append-at-cut" && argc > 2) {
    shared_log = argv[2];
    platform::live_table().write_all = appending_after_cut;
  } else if (command == "grow-at-read-back") {
    platform::live_table().read_at = growing_read_at;
  } else {
    return 2;
  }
  runtime::start_run_time(textio::close_all_units);
  sim::run_driver(sim::simulation_state());
  return runtime::end_run_normally();
}
