// The diagnostic catalogue: the stored text of every code wavebox issues,
// checked against its code's shape when it is compiled.
#include "runtime/diagnostic_catalogue.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>

#include "runtime/diagnostic_codes.h"
#include "runtime/exception_catalogue.h"

namespace wavebox::runtime {
namespace {

struct CatalogueEntry {
  template <Shape shape>
  constexpr CatalogueEntry(Diagnostic<shape> diagnostic, const char* stored)
      : code(diagnostic.code), text(stored), fits(text_fits(stored, shape)) {}
  template <Shape shape>
  constexpr CatalogueEntry(SevereDiagnostic<shape> diagnostic, const char* stored)
      : code(diagnostic.code), text(stored), fits(text_fits(stored, shape)) {}
  std::uint32_t code;
  const char* text;
  bool fits;  // the text's placeholders are those of the code's shape
};

// The constant table of (code, text) pairs, searched linearly by the full
// 32-bit code.
class DiagnosticCatalogue {
 public:
  template <std::size_t count>
  consteval explicit DiagnosticCatalogue(const CatalogueEntry (&entries)[count])
      : entries_(entries) {}

  // The text stored for the code, or nullptr.
  constexpr const char* text_of(std::uint32_t code) const {
    for (const CatalogueEntry& entry : entries_) {
      if (entry.code == code) return entry.text;
    }
    return nullptr;
  }

  consteval bool every_text_fits() const {
    for (const CatalogueEntry& entry : entries_) {
      if (!entry.fits) return false;
    }
    return true;
  }

 private:
  std::span<const CatalogueEntry> entries_;
};

// The processor exceptions' entries stand in the exception table, each
// beside its exception.
constexpr CatalogueEntry entries[] = {
    {code::internal_check, "internal consistency check failure, file %s, line %d\r\n"},
    {code::permission_denied, "permission to access file denied, unit %d, file %s\r\n"},
    {code::cannot_overwrite, "cannot overwrite existing file, unit %d, file %s\r\n"},
    {code::record_too_long, "input record too long, unit %d, file %s\r\n"},
    {code::end_of_file, "end-of-file during read, unit %d, file %s\r\n"},
    {code::close_error, "CLOSE error, unit %d, file %s\r\n"},
    {code::file_not_found, "file not found, unit %d, file %s\r\n"},
    {code::open_failure, "open failure, unit %d, file %s\r\n"},
    {code::write_error, "error during write, unit %d, file %s\r\n"},
    {code::read_error, "error during read, unit %d, file %s\r\n"},
    {code::no_memory, "insufficient virtual memory\r\n"},
    {code::no_such_device, "no such device, unit %d, file %s\r\n"},
    {code::file_name_error, "file name specification error, unit %d, file %s\r\n"},
    {code::open_keyword_error, "keyword value error in OPEN statement, unit %d, file %s\r\n"},
    {code::list_syntax_error, "list-directed I/O syntax error, unit %d, file %s\r\n"},
    {code::input_conversion_error, "input conversion error, unit %d, file %s\r\n"},
    {code::console_event, "program aborting due to %s event\r\n"},
    {code::division_flaw, "Intel Pentium fdiv flaw detected, please update the processor\r\n"},
};

constexpr DiagnosticCatalogue catalogue{entries};
static_assert(catalogue.every_text_fits(),
              "a catalogue text's placeholders differ from its code's shape");

// Indexed by the severity class, two bits wide.
constexpr const char* severity_words[] = {"runmsg", "runmsg: info", "runmsg: error",
                                          "runmsg: severe"};
static_assert(std::size(severity_words) == severity_class(0xFFFFFFFFu) + 1);

}  // namespace

const char* catalogue_text(std::uint32_t code) {
  if (const char* text = catalogue.text_of(code)) return text;
  if (const char* text = processor_exception_text(code)) return text;
  return "Message not found\n";
}

const char* severity_word(std::uint32_t code) {
  return severity_words[severity_class(code)];
}

}  // namespace wavebox::runtime
