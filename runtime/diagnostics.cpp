// The paths that turn a code into the line the user sees, with its
// traceback, then continue the run or end it.
#include "runtime/diagnostics.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/signals.h"
#include "runtime/diagnostic_catalogue.h"
#include "runtime/diagnostic_display.h"
#include "runtime/environment.h"
#include "runtime/error_stream.h"
#include "runtime/error_stream_redirect.h"
#include "runtime/exception_context.h"
#include "runtime/shown_name.h"
#include "runtime/traceback.h"

namespace wavebox::runtime {
namespace {

// The buffer for one block: the reserved one, else one allocated now, else
// none.
struct BlockBuffer {
  char* bytes = nullptr;
  std::size_t capacity = 0;
  bool owned = false;

  BlockBuffer() {
    if (char* reserved = take_reserved_block()) {
      bytes = reserved;
    } else if (ending_in_signal_context()) {
      // Nothing allocated from signal context.
    } else if (void* fresh = platform::allocate(diagnostic_block_size)) {
      bytes = static_cast<char*>(fresh);
      owned = true;
    }
    if (bytes != nullptr) {
      capacity = diagnostic_block_size;
      std::memset(bytes, 0, capacity);
    }
  }
  ~BlockBuffer() { release(); }
  BlockBuffer(const BlockBuffer&) = delete;
  BlockBuffer& operator=(const BlockBuffer&) = delete;

  void release() {
    if (bytes == nullptr) return;
    if (owned) {
      platform::release(bytes);
    } else {
      give_back_reserved_block(bytes);  // kept for the next diagnostic
    }
    bytes = nullptr;
  }
};

}  // namespace

namespace {

// The length of the text that snprintf-style formatting left in a buffer of
// `capacity` bytes when it asked for `written`.
std::size_t fitted_length(int written, std::size_t capacity) {
  if (written < 0 || capacity == 0) return 0;
  const auto wanted = static_cast<std::size_t>(written);
  return wanted < capacity ? wanted : capacity - 1;
}

// The head of every diagnostic line, "word (number): ", into `out`. Returns
// the length written; the longest head, "runmsg: severe (-32768): ", takes 25.
std::size_t format_head(char* out, std::size_t capacity, std::uint32_t code) {
  return fitted_length(
      std::snprintf(out, capacity, "%s (%i): ", severity_word(code), message_number(code)),
      capacity);
}

// The arguments of one diagnostic, each already text, in the order of the
// placeholders they fill.
struct Filling {
  std::string_view items[2];
  int count = 0;
};

// The catalogue text with each placeholder replaced by the next argument,
// into `out` (cut to fit, NUL-terminated). The line is the head followed by
// this text. An argument's control bytes are shown escaped: a file name
// that holds a line feed or a terminal's escape sequence cannot forge a
// second line or reach the terminal. Returns the length written.
std::size_t fill_text(char* out, std::size_t capacity, std::string_view text,
                      const Filling& filling) {
  if (capacity == 0) return 0;
  std::size_t used = 0;
  const auto put = [&](std::string_view piece) {
    const std::size_t room = capacity - 1 - used;
    const std::size_t taken = piece.size() < room ? piece.size() : room;
    std::memcpy(out + used, piece.data(), taken);
    used += taken;
  };
  const auto put_argument = [&](std::string_view argument) {
    used += copy_shown_name(argument, out + used, capacity - used);
  };
  int next = 0;
  std::size_t at = 0;
  for (std::size_t mark = text.find('%'); mark != std::string_view::npos;
       mark = text.find('%', at)) {
    put(text.substr(at, mark - at));
    if (next < filling.count) put_argument(filling.items[next]);
    ++next;
    at = mark + placeholder_length(text, mark);
  }
  if (at < text.size()) put(text.substr(at));
  out[used] = '\0';
  return used;
}

// The first tier: the line in the block, its text filled in place so that a
// long file name is shown whole, and behind it, when asked, the traceback.
void show_in_block(BlockBuffer& block, std::uint32_t code, const char* text, const Filling& filling,
                   bool with_traceback) {
  std::size_t used = format_head(block.bytes, block.capacity, code);
  used += fill_text(block.bytes + used, block.capacity - used, text, filling);
  if (with_traceback) {
    if (const ExceptionContext* context = exception_context()) {
      used = append_traceback(block.bytes, used, block.capacity, *context);
    }
  }
  show_block(block.bytes, used);
}

// The second tier, when the block cannot be had: the line in a buffer of its
// exact size, from the text already filled. Returns false when that buffer
// cannot be had either.
bool show_in_exact_buffer(std::uint32_t code, const char* filled, std::size_t filled_length) {
  char head[32];
  const std::size_t head_length = format_head(head, sizeof head, code);
  const std::size_t size = head_length + filled_length + 1;
  if (ending_in_signal_context()) {
    // The block is in use on the thread that the signal interrupted; the
    // stack, not the allocator, holds the line.
    char line[sizeof head + 1024];
    if (size > sizeof line) return false;
    std::memcpy(line, head, head_length);
    std::memcpy(line + head_length, filled, filled_length + 1);
    show_block(line, size - 1);
    return true;
  }
  auto* line = static_cast<char*>(platform::allocate(size));
  if (line == nullptr) return false;
  std::memcpy(line, head, head_length);
  std::memcpy(line + head_length, filled, filled_length + 1);  // with its NUL
  show_block(line, size - 1);
  platform::release(line);
  return true;
}

// The last tier, when no memory is left at all: the number alone.
void show_number_alone(std::uint32_t code) {
  char digits[16];
  const int length = std::snprintf(digits, sizeof digits, "%i", message_number(code));
  show_block(digits, fitted_length(length, sizeof digits));
}

}  // namespace

namespace {

// Shows the line of a code; with the traceback when asked.
void show(std::uint32_t code, const Filling& filling, bool with_traceback) {
  BlockBuffer block;
  const char* text = catalogue_text(code);
  redirect_error_stream_once();

  if (block.bytes != nullptr) {
    show_in_block(block, code, text, filling, with_traceback);
  } else {
    // Filled on the stack first: a text longer than this holds is cut.
    char filled[1024];
    const std::size_t length = fill_text(filled, sizeof filled, text, filling);
    if (!show_in_exact_buffer(code, filled, length)) show_number_alone(code);
  }
  block.release();
}

// A severe diagnostic ends the run that the caller has claimed, with the
// code as the exit value.
[[noreturn]] void issue_severe(RunEndClaim claim, std::uint32_t code, const Filling& filling) {
  show(code, filling, !env_flag("RTE_DISABLE_STACK_TRACE"));
  end_run(claim, static_cast<int>(code));
}

// A diagnostic that returns: never a traceback.
void issue(std::uint32_t code, const Filling& filling) {
  show(code, filling, false);
}

// The decimal text of a number, into `out`.
std::string_view decimal(char (&out)[24], long value) {
  return {out, fitted_length(std::snprintf(out, sizeof out, "%ld", value), sizeof out)};
}

}  // namespace

void issue_diagnostic(BareDiagnostic diagnostic) {
  issue(diagnostic.code, {});
}

void issue_diagnostic(Diagnostic<Shape::event_name> diagnostic, const char* event) {
  issue(diagnostic.code, {{event}, 1});
}

void issue_diagnostic(SevereBareDiagnostic diagnostic) {
  issue_diagnostic(claim_run_end(), diagnostic);
}

void issue_diagnostic(SevereIoDiagnostic diagnostic, int unit, const char* file) {
  issue_diagnostic(claim_run_end(), diagnostic, unit, file);
}

void issue_diagnostic(RunEndClaim claim, SevereIoDiagnostic diagnostic, int unit,
                      const char* file) {
  char number[24];
  issue_severe(claim, diagnostic.code, {{decimal(number, unit), file}, 2});
}

void issue_diagnostic(RunEndClaim claim, SevereBareDiagnostic diagnostic) {
  issue_severe(claim, diagnostic.code, {});
}

void issue_diagnostic(SevereDiagnostic<Shape::file_and_line> diagnostic, const char* file,
                      int line) {
  char number[24];
  issue_severe(claim_run_end(), diagnostic.code, {{file, decimal(number, line)}, 2});
}

void issue_diagnostic(SevereDiagnostic<Shape::exception_code> diagnostic, std::uint16_t low_bits) {
  char hex[24];
  const int hex_length = std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(low_bits));
  char number[24];
  issue_severe(claim_run_end(), diagnostic.code,
               {{{hex, fitted_length(hex_length, sizeof hex)}, decimal(number, low_bits)}, 2});
}

void write_system_error_line(int os_error) {
  redirect_error_stream_once();
  char text[1024];
  char line[1100];
  int written;
  if (platform::error_text(os_error, text, sizeof text) == 0) {
    written =
        std::snprintf(line, sizeof line, "%s: FormatMessage failed for sysmem message number %i",
                      "runmsg", os_error);
  } else {
    written = std::snprintf(line, sizeof line, "%s: %s", "runmsg", text);
  }
  if (written > 0) {
    write_error_text(line, fitted_length(written, sizeof line));
  }
}

}  // namespace wavebox::runtime
