// The traceback: the stack walked with the platform's unwinder, each frame
// named by its module and its offset there, then formatted. Routine, line
// and source have no names to show in wavebox, so those columns always hold
// the marker.
#include "runtime/traceback.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/signals.h"
#include "runtime/diagnostic_codes.h"
#include "runtime/error_stream.h"
#include "runtime/shown_name.h"

namespace wavebox::runtime {
namespace {

constexpr std::size_t max_rows = 20;
// Room for the reporting routines' own frames ahead of the faulting one.
constexpr std::size_t max_frames = 64;

constexpr const char* abnormal_note = "\nStack trace terminated abnormally.\n";
constexpr const char* correlation_note = "\nIncrementally linked image--PC correlation disabled.\n";

// One row's frame: the module that holds it and the offset there.
struct NamedFrame {
  bool named;  // whether the address lies in a module the platform knows
  char module[256];
  std::uintptr_t offset;  // within the module, else the address itself
};

// What the walk found. Filled while a fault may cut the walk short, so the
// fields that tell how far it got are volatile.
struct Walk {
  NamedFrame frames[max_rows];
  volatile std::size_t count = 0;
  volatile bool no_further_frame = false;  // the unwinder ran out of frames early
  volatile bool abnormal = false;          // a fault ended the walk
};

void name_frame(void* address, NamedFrame& frame) {
  std::uintptr_t base = 0;
  frame.offset = reinterpret_cast<std::uintptr_t>(address);
  frame.named = platform::module_of(address, frame.module, sizeof frame.module, &base);
  if (frame.named) frame.offset -= base;  // the same from run to run, and what addr2line takes
}

struct WalkRequest {
  const ExceptionContext* context;
  Walk* walk;
};

// Walks the stack: from the faulting instruction when the context holds an
// exception, else from here. Names the frames of the first rows. Run
// guarded: a fault during the walk ends it where it was.
void walk_stack(void* request) {
  const ExceptionContext& context = *static_cast<WalkRequest*>(request)->context;
  Walk& walk = *static_cast<WalkRequest*>(request)->walk;
  void* frames[max_frames];
  bool reached_end = false;
  const std::size_t count = platform::capture_stack(frames, max_frames, &reached_end);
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
  const std::size_t shown = std::min(available - first, max_rows);
  walk.no_further_frame = !reached_end && count < max_frames && shown < max_rows;
  for (std::size_t i = 0; i < shown; ++i) {
    name_frame(start[first + i], walk.frames[i]);
    walk.count = i + 1;
  }
}

// Appends snprintf's output, as much of it as fits.
std::size_t append_format(std::size_t used, std::size_t capacity, int written) {
  const std::size_t room = capacity - used;
  if (written < 0 || room == 0) return used;
  return used +
         (static_cast<std::size_t>(written) < room ? static_cast<std::size_t>(written) : room - 1);
}

std::size_t append_header(char* buffer, std::size_t used, std::size_t capacity) {
  return append_format(
      used, capacity,
      std::snprintf(buffer + used, capacity - used, "%-19.19s%-10.10s%-19.19s%-12.12s%-19.19s\n",
                    "Image", "PC", "Routine", "Line", "Source"));
}

std::size_t append_row(char* buffer, std::size_t used, std::size_t capacity,
                       const NamedFrame& frame) {
  // The module's name with its control bytes escaped, cut to the column
  // before an escape would be split.
  char shown[18];
  if (frame.named) copy_shown_name(frame.module, shown, sizeof shown);
  const char* image = frame.named ? shown : missing_name.data();
  const char* marker = missing_name.data();
  return append_format(
      used, capacity,
      std::snprintf(buffer + used, capacity - used, "%-17.17s  %8.8lX  %-17.17s  %10.10s  %s\n",
                    image, static_cast<unsigned long>(frame.offset), marker, marker, marker));
}

// A walk that found no further frame writes one line end to standard
// output. It is no part of the block (neither logged nor on standard error):
// it is the mark such a walk has always left in a run's output, which stays
// byte for byte.
void end_line_on_standard_output() {
  write_text_mode(platform::standard_output, "\n", 1);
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

std::size_t append_traceback(char* buffer, std::size_t used, std::size_t capacity,
                             const ExceptionContext& context) {
  if (!platform::can_capture_stack()) return used;  // no facility, no traceback
  Walk walk;
  WalkRequest request{&context, &walk};
  if (!platform::run_guarded(walk_stack, &request)) walk.abnormal = true;
  if (walk.no_further_frame) end_line_on_standard_output();

  std::size_t length = append_header(buffer, used, capacity);
  for (std::size_t i = 0; i < walk.count; ++i) {
    length = append_row(buffer, length, capacity, walk.frames[i]);
  }
  if (walk.abnormal) length = append_note(buffer, length, capacity, abnormal_note);
  if (walk.count > 0) length = append_note(buffer, length, capacity, correlation_note);
  return length;
}

}  // namespace wavebox::runtime
