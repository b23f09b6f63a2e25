// Text-mode output: LF becomes CR LF on its way to the stream.
#include "runtime/error_stream.h"

#include <algorithm>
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

// What to do with a block that a write cut short (a full disk, the
// file-size limit): write on what still goes (a stream of the user's), or
// take back what of the block reached the file and stop, so that a file of
// blocks ends with a whole one.
enum class OnCut { go_on, take_back };

bool write_translated(platform::Handle stream, const char* text, std::size_t length, char* chunk,
                      std::size_t capacity, OnCut on_cut) {
  std::size_t used = 0;
  long long written = 0;  // of this block, by the writes so far
  bool ok = true;
  const auto put = [&] {
    const platform::Outcome done = platform::write_all(stream, chunk, used);
    used = 0;
    if (done.ok()) {
      written += done.count();
      return true;
    }
    ok = false;
    if (on_cut == OnCut::go_on) return true;
    platform::take_back(stream, written + std::max(done.count(), 0LL));
    return false;
  };
  for (std::size_t i = 0; i < length; ++i) {
    if (used + 2 > capacity && !put()) return false;
    if (text[i] == '\n') chunk[used++] = '\r';
    chunk[used++] = text[i];
  }
  if (used > 0) put();
  return ok;
}

bool write_text(platform::Handle stream, const char* text, std::size_t length, OnCut on_cut) {
  if (!shared_chunk_taken.exchange(true, std::memory_order_acquire)) {
    const bool ok =
        write_translated(stream, text, length, shared_chunk, sizeof shared_chunk, on_cut);
    shared_chunk_taken.store(false, std::memory_order_release);
    return ok;
  }
  char small_chunk[256];
  return write_translated(stream, text, length, small_chunk, sizeof small_chunk, on_cut);
}

}  // namespace

bool write_text_mode(platform::Handle stream, const char* text, std::size_t length) {
  return write_text(stream, text, length, OnCut::go_on);
}

bool write_whole_block(platform::Handle stream, const char* text, std::size_t length) {
  return write_text(stream, text, length, OnCut::take_back);
}

bool write_error_text(const char* text, std::size_t length) {
  // A file put in standard error's place keeps whole blocks only; a stream
  // of the user's takes what goes.
  const platform::Handle before = platform::original_standard_error();
  const bool replaced = before != platform::standard_error;
  if (write_text(platform::standard_error, text, length,
                 replaced ? OnCut::take_back : OnCut::go_on)) {
    return true;
  }
  // A file put in standard error's place that refuses the text (a full
  // disk): the stream standard error was before gets all of it instead.
  if (!replaced) return false;
  return write_text_mode(before, text, length);
}

}  // namespace wavebox::runtime
