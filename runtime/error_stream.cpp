// Text-mode output: LF becomes CR LF on its way to the stream.
#include "runtime/error_stream.h"

#include <atomic>

#include "platform/platform.h"

namespace wavebox::runtime {
namespace {

// Room for a whole diagnostic block with every LF doubled: the block then
// leaves in one write, and blocks that runs sharing a log file append never
// interleave. Static, not on the stack: a run under a small stack limit must
// still be able to report. Two threads rarely write at once; the second
// then writes in small pieces from the stack.
char shared_chunk[32768];
std::atomic<bool> shared_chunk_taken{false};

bool write_translated(platform::Handle stream, const char* text, std::size_t length, char* chunk,
                      std::size_t capacity) {
  std::size_t used = 0;
  bool ok = true;
  for (std::size_t i = 0; i < length; ++i) {
    if (used + 2 > capacity) {
      ok = platform::write_all(stream, chunk, used).ok() && ok;
      used = 0;
    }
    if (text[i] == '\n') chunk[used++] = '\r';
    chunk[used++] = text[i];
  }
  if (used > 0) ok = platform::write_all(stream, chunk, used).ok() && ok;
  return ok;
}

}  // namespace

bool write_text_mode(platform::Handle stream, const char* text, std::size_t length) {
  if (!shared_chunk_taken.exchange(true, std::memory_order_acquire)) {
    const bool ok = write_translated(stream, text, length, shared_chunk, sizeof shared_chunk);
    shared_chunk_taken.store(false, std::memory_order_release);
    return ok;
  }
  char small_chunk[256];
  return write_translated(stream, text, length, small_chunk, sizeof small_chunk);
}

bool write_error_text(const char* text, std::size_t length) {
  if (write_text_mode(platform::standard_error, text, length)) return true;
  // A file put in standard error's place that refuses the text (a full
  // disk): the stream standard error was before gets all of it instead.
  const platform::Handle before = platform::original_standard_error();
  if (before == platform::standard_error) return false;
  return write_text_mode(before, text, length);
}

}  // namespace wavebox::runtime
