// Where a diagnostic's block goes: the log file, then standard error.
#include "runtime/diagnostic_display.h"

#include "platform/platform.h"
#include "runtime/environment.h"
#include "runtime/error_stream.h"

namespace wavebox::runtime {

// Where a block goes: the log file if one is named, then standard error
// unless the display is switched off. Both are text-mode streams.
void show_block(const char* block, std::size_t length) {
  if (const char* log = env_value("RTE_DIAGNOSTIC_LOG_FILE")) {
    const platform::Outcome opened = platform::open_for_append(log);
    if (opened.ok()) {
      write_whole_block(opened.handle(), block, length);
      platform::close_file(opened.handle());
    }
  }
  if (env_flag("RTE_DISABLE_DIAGNOSTIC_DISPLAY")) return;
  write_error_text(block, length);
}

}  // namespace wavebox::runtime
