// The processor exceptions' diagnostics: which one reports an exception, and
// their texts, which the diagnostic catalogue takes from here.
#pragma once

#include <cstdint>

namespace wavebox::runtime {

// The diagnostic that reports an exception, chosen by the low 16 bits of
// its code; `shows_code` for the diagnostic of any exception without a row
// of its own, whose text shows those bits.
struct ExceptionDiagnostic {
  int number;
  bool shows_code;
};
ExceptionDiagnostic diagnostic_of_exception(std::uint32_t exception_code);

// The catalogue text of a processor-exception diagnostic, or nullptr when
// the code is not one or has no text.
const char* processor_exception_text(std::uint32_t diagnostic_code);

}  // namespace wavebox::runtime
