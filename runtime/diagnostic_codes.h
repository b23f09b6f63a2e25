// Diagnostic codes typed by the arguments of their texts, the severity
// helpers, and the check of a text against its shape: everything of the
// diagnostics that is known when wavebox is compiled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace wavebox::runtime {

// The severity class of a code (0 success, 1 info, 2 error, 3 severe).
constexpr unsigned severity_class(std::uint32_t code) {
  return code >> 30;
}
constexpr bool is_severe(std::uint32_t code) {
  return severity_class(code) == 3;
}
// The number printed in the line: the low 16 bits read as signed.
constexpr int message_number(std::uint32_t code) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(code & 0xFFFFu));
}
// The code of the severe diagnostic with this number.
constexpr std::uint32_t severe_code(int number) {
  return 0xC0000000u | static_cast<std::uint32_t>(number);
}

// What a catalogue text takes after its head, in the order of its
// placeholders.
enum class Shape {
  bare,            // nothing
  unit_and_file,   // "unit %d, file %s"
  file_and_line,   // "file %s, line %d"
  event_name,      // "%s event"
  exception_code,  // "0x%lx (%ld)": the exception code's low 16 bits, twice
};

// Called only where a code of the wrong severity is written into a typed
// diagnostic; not being constexpr, it stops the compilation there.
void code_of_the_wrong_severity();

// A diagnostic code, typed by the shape of its text and by whether it is
// severe: bits 31-30 the severity class, bits 15-0 the number. issue_diagnostic
// takes exactly the arguments of the code's shape, so a wrong argument does
// not compile; it returns for a Diagnostic and ends the run for a
// SevereDiagnostic, whose code is also the exit value of the process. A
// constant code of the other severity does not compile either.
template <Shape text_shape>
struct Diagnostic {
  consteval Diagnostic(std::uint32_t value) : code(value) {
    if (severity_class(value) == 3) code_of_the_wrong_severity();
  }
  std::uint32_t code;
  static constexpr Shape shape = text_shape;
};

template <Shape text_shape>
struct SevereDiagnostic {
  consteval SevereDiagnostic(std::uint32_t value) : code(value) {
    if (severity_class(value) != 3) code_of_the_wrong_severity();
  }
  // The code as a severe diagnostic, its class bits set to severe: for a
  // code known only when the run has it (a processor exception's, or one a
  // failed statement carries).
  static constexpr SevereDiagnostic made_severe(std::uint32_t value) {
    return SevereDiagnostic(value | 0xC0000000u, Checked{});
  }
  std::uint32_t code;
  static constexpr Shape shape = text_shape;

 private:
  struct Checked {};
  constexpr SevereDiagnostic(std::uint32_t value, Checked) : code(value) {}
};
using BareDiagnostic = Diagnostic<Shape::bare>;
using SevereBareDiagnostic = SevereDiagnostic<Shape::bare>;
using SevereIoDiagnostic = SevereDiagnostic<Shape::unit_and_file>;

// The processor exceptions' diagnostics (157 to 172) are numbered in the
// exception table (exception_catalogue.cpp), beside the exceptions they report.
namespace code {
inline constexpr SevereDiagnostic<Shape::file_and_line> internal_check{0xC0000008};
inline constexpr SevereIoDiagnostic permission_denied{0xC0000009};
inline constexpr SevereIoDiagnostic cannot_overwrite{0xC000000A};
inline constexpr SevereIoDiagnostic record_too_long{0xC0000016};
inline constexpr SevereIoDiagnostic end_of_file{0xC0000018};
inline constexpr SevereIoDiagnostic close_error{0xC000001C};
inline constexpr SevereIoDiagnostic file_not_found{0xC000001D};
inline constexpr SevereIoDiagnostic open_failure{0xC000001E};
inline constexpr SevereIoDiagnostic write_error{0xC0000026};
inline constexpr SevereIoDiagnostic read_error{0xC0000027};
inline constexpr SevereBareDiagnostic no_memory{0xC0000029};
inline constexpr SevereIoDiagnostic no_such_device{0xC000002A};
inline constexpr SevereIoDiagnostic file_name_error{0xC000002B};
inline constexpr SevereIoDiagnostic open_keyword_error{0xC000002D};
inline constexpr SevereIoDiagnostic list_syntax_error{0xC000003B};
inline constexpr SevereIoDiagnostic input_conversion_error{0xC0000040};
inline constexpr Diagnostic<Shape::event_name> console_event{0x800000C8};
inline constexpr SevereBareDiagnostic division_flaw{0xC00000C9};
}  // namespace code

// The placeholders a text of the shape holds, in order.
constexpr std::string_view placeholders_of(Shape shape) {
  switch (shape) {
    case Shape::bare:
      return "";
    case Shape::unit_and_file:
      return "%d%s";
    case Shape::file_and_line:
      return "%s%d";
    case Shape::event_name:
      return "%s";
    case Shape::exception_code:
      return "%lx%ld";
  }
  return "?";
}

// The length of the placeholder that starts at `at`: '%', an optional 'l'
// and a letter.
constexpr std::size_t placeholder_length(std::string_view text, std::size_t at) {
  return at + 1 < text.size() && text[at + 1] == 'l' ? 3 : 2;
}

// Whether the text's placeholders ('%', an optional 'l', a letter) are
// exactly those of the shape, in order. The catalogues check every text
// against its code's shape when they are compiled.
constexpr bool text_fits(std::string_view text, Shape shape) {
  const std::string_view expected = placeholders_of(shape);
  std::size_t matched = 0;
  for (std::size_t at = text.find('%'); at != std::string_view::npos; at = text.find('%', at)) {
    const std::size_t length = placeholder_length(text, at);
    if (expected.substr(matched, length) != text.substr(at, length)) return false;
    matched += length;
    at += length;
  }
  return matched == expected.size();
}

// Stands wherever there is no name to show.
inline constexpr std::string_view missing_name = "\"Unknown\"";

}  // namespace wavebox::runtime
