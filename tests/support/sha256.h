// SHA-256 of a byte string, as lower-case hex: the tests pin whole result
// files by their digest.
#pragma once

#include <string>
#include <string_view>

namespace wavebox::testing {

std::string sha256_hex(std::string_view bytes);

}  // namespace wavebox::testing
