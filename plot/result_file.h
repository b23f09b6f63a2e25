// Reading and validating a Result.txt written by wavebox: 121 records of the
// two grid indices and the real part.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace wavebox::plot {

inline constexpr int grid_size = 11;  // grid points along each axis

// A value per grid point, indexed [ix][iy] as in the file.
using Grid = std::array<std::array<double, grid_size>, grid_size>;

struct ParseOutcome {
  Grid values{};
  bool ok = false;
  int line = 0;        // the line the refusal is about; 0 for the whole file
  std::string reason;  // why the file is refused, printable ASCII
};

// Validates the bytes of a result file: exactly 121 records, x index slowest,
// each 39 characters (columns 1-12 the x index, 13-24 the y index, 25-39 the
// value: fixed or exponent form, NaN, Infinity or -Infinity), every record
// ended by CR LF, or every record by LF alone.
ParseOutcome parse_result(std::string_view bytes);

// The whole file, or an empty string and `error` set to the errno value. At
// most `limit` bytes are read: more than a result file can hold is enough
// for parse_result to refuse it.
std::string read_file_prefix(const std::string& path, std::size_t limit, int& error);

// A limit for read_file_prefix well above the 4961 bytes of a result file.
inline constexpr std::size_t read_limit = 16384;

}  // namespace wavebox::plot
