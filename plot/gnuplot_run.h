// Running gnuplot on a script and putting its PNG in place, whole or not at all.
#pragma once

#include <string>

namespace wavebox::plot {

struct RenderOutcome {
  bool ok = false;
  bool gnuplot_missing = false;
  std::string error;  // one printable line, without the program's name
};

inline constexpr const char* gnuplot_missing_text =
    "gnuplot not found; install the gnuplot-nox package";

// Starts `gnuplot --default-settings` from PATH (no shell, no start-up file)
// with `script` on its standard input. Where the picture goes depends on
// what `target` leads to; a symbolic link is followed, never replaced:
// - one of this process's own open descriptors (see own_descriptor_named:
//   /dev/stdout, /dev/fd/N, the file standard output is open on): the
//   complete PNG, made in memory, is written through that descriptor, at
//   its position or appended where it appends;
// - nothing or a regular file: gnuplot's standard output is a new temporary
//   file in that file's folder, renamed onto it only when gnuplot exited with
//   status 0 and the file is a complete PNG; in every other case, and on
//   SIGINT, SIGTERM, SIGHUP or SIGQUIT meanwhile (unless the signal was
//   ignored at start), it is removed;
// - a character device or a FIFO: the complete PNG, made in memory, is
//   written into it; a FIFO that no program reads is refused;
// - a folder, a socket, a block device or a link to nothing: refused.
RenderOutcome render_png(const std::string& script, const std::string& target);

}  // namespace wavebox::plot
