// The traceback: the stack walked with the platform's unwinder, each frame
// named by its module and its offset there. Routine, line and source have no
// names to show in wavebox, so those columns always hold the marker.
#include "runtime/traceback.h"

#include <algorithm>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "runtime/diagnostics.h"
#include "runtime/error_stream.h"

namespace wavebox::runtime {
namespace {

constexpr std::size_t max_rows = 20;
// Room for the reporting routines' own frames ahead of the faulting one.
constexpr std::size_t max_frames = 64;

constexpr const char* abnormal_note = "\nStack trace terminated abnormally.\n";
constexpr const char* correlation_note = "\nIncrementally linked image--PC correlation disabled.\n";

sigjmp_buf walk_escape;
volatile std::sig_atomic_t walking = 0;

std::size_t append_format(char* buffer, std::size_t used, std::size_t capacity, int written) {
  (void)buffer;
  const std::size_t room = capacity - used;
  if (written < 0 || room == 0) return used;
  return used +
         (static_cast<std::size_t>(written) < room ? static_cast<std::size_t>(written) : room - 1);
}

std::size_t append_row(char* buffer, std::size_t used, std::size_t capacity, void* address) {
  char module[256];
  std::uintptr_t base = 0;
  const char* image = module;
  auto offset = reinterpret_cast<std::uintptr_t>(address);
  if (platform::module_of(address, module, sizeof module, &base)) {
    offset -= base;  // the same from run to run, and what addr2line takes
  } else {
    image = missing_name.data();
  }
  const char* marker = missing_name.data();
  const int written =
      std::snprintf(buffer + used, capacity - used, "%-17.17s  %8.8lX  %-17.17s  %10.10s  %s\n",
                    image, static_cast<unsigned long>(offset), marker, marker, marker);
  return append_format(buffer, used, capacity, written);
}

}  // namespace

std::size_t append_note(char* buffer, std::size_t used, std::size_t capacity, const char* note) {
  const std::size_t length = std::strlen(note);
  if (length > capacity) return used;
  const std::size_t at = used + length <= capacity ? used : capacity - length;
  // The note is text inside the block, which is shown by its length.
  std::copy_n(note, length, buffer + at);
  return at + length;
}

void escape_faulted_walk() {
  if (walking != 0) {
    walking = 0;
    siglongjmp(walk_escape, 1);
  }
}

std::size_t append_traceback(char* buffer, std::size_t used, std::size_t capacity,
                             const ExceptionContext& context) {
  if (platform::ops().capture_stack == nullptr) return used;  // no facility, no traceback
  volatile std::size_t length = used;
  volatile std::size_t rows = 0;
  bool abnormal = false;
  bool no_further_frame = false;
  length = append_format(buffer, length, capacity,
                         std::snprintf(buffer + length, capacity - length,
                                       "%-19.19s%-10.10s%-19.19s%-12.12s%-19.19s\n", "Image", "PC",
                                       "Routine", "Line", "Source"));
  if (sigsetjmp(walk_escape, 1) == 0) {
    walking = 1;
    void* frames[max_frames];
    bool reached_end = false;
    const std::size_t count = platform::ops().capture_stack(frames, max_frames, &reached_end);
    std::size_t first = 0;
    std::size_t available = count;
    void* fault[1];
    void** start = frames;
    if (context.holds_exception) {
      // Rows begin at the faulting instruction, not in the handler.
      const auto* pc = reinterpret_cast<void*>(context.fault_address);
      while (first < count && frames[first] != pc) ++first;
      if (first == count) {
        fault[0] = reinterpret_cast<void*>(context.fault_address);
        start = fault;
        first = 0;
        available = 1;
        reached_end = true;
      }
    }
    const std::size_t shown = available - first < max_rows ? available - first : max_rows;
    no_further_frame = !reached_end && count < max_frames && shown < max_rows;
    for (std::size_t i = 0; i < shown; ++i) {
      length = append_row(buffer, length, capacity, start[first + i]);
      rows = rows + 1;
    }
    walking = 0;
  } else {
    abnormal = true;
  }
  std::size_t total = length;
  // A walk that found no further frame leaves a line end on standard output.
  if (no_further_frame) write_text_mode(platform::standard_output, "\n", 1);
  if (abnormal) total = append_note(buffer, total, capacity, abnormal_note);
  if (rows > 0) total = append_note(buffer, total, capacity, correlation_note);
  return total;
}

}  // namespace wavebox::runtime
