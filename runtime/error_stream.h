// Standard error as a text-mode stream: every LF leaves as CR LF.
#pragma once

#include <cstddef>

#include "platform/platform.h"

namespace wavebox::runtime {

// Writes the bytes to standard error, each LF turned into CR LF. When a file
// put in standard error's place refuses them, they go to the stream standard
// error was before. Allocates nothing, so the processor-exception path may
// use it. Returns false when the bytes reached neither.
bool write_error_text(const char* text, std::size_t length);

// The same translation onto any stream (the traceback's line end on
// standard output, the standard error the run started with when RTEUNIT0's
// file refuses a block). Up to 16384 bytes leave in a single write.
bool write_text_mode(platform::Handle stream, const char* text, std::size_t length);
// The same for a file of whole blocks (the diagnostic log): a block that a
// full disk or the file-size limit cuts short is taken back, and the file
// ends with the block before it.
bool write_whole_block(platform::Handle stream, const char* text, std::size_t length);

}  // namespace wavebox::runtime
