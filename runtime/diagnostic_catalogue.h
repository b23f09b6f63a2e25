// The diagnostic catalogue's look-ups: a code's stored text and the word
// its line starts with.
#pragma once

#include <cstdint>

namespace wavebox::runtime {

// The stored text of a code, or "Message not found\n".
const char* catalogue_text(std::uint32_t code);
// The word that starts the line: "runmsg", "runmsg: info", ... "runmsg: severe".
const char* severity_word(std::uint32_t code);

}  // namespace wavebox::runtime
