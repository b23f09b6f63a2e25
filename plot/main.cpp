// wavebox-plot: draws the real part in a wavebox Result.txt as a PNG heat map
// through gnuplot, or as colour blocks on the terminal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "plot/gnuplot_run.h"
#include "plot/gnuplot_script.h"
#include "plot/options.h"
#include "plot/own_stream.h"
#include "plot/picture.h"
#include "plot/result_file.h"
#include "plot/terminal_map.h"
#include "plot/text.h"

namespace {

// Every failure, whatever its cause, ends with this status and one line on
// standard error.
constexpr int failure_status = 2;

constexpr std::string_view usage_text =
    "Usage: wavebox-plot [-o PICTURE] [--level N] [RESULT]\n"
    "       wavebox-plot --terminal [--values] [--level N] [RESULT]\n"
    "       wavebox-plot --help | --version\n"
    "\n"
    "Draws the real part in a wavebox result file (RESULT, by default\n"
    "Result.txt) as an 11 x 11 heat map on a colour scale centred on 0: blue\n"
    "below, red above, grey for NaN. Writes a PNG through gnuplot.\n"
    "\n"
    "  -o, --output PICTURE  the PNG to write; by default RESULT with a\n"
    "                        trailing .txt replaced by .png, or .png appended\n"
    "  --level N             also draw the exact eigenstate sin(N pi x)*sin(N pi y)\n"
    "                        and the difference file minus exact\n"
    "  --terminal            draw on the terminal in 24-bit colour instead;\n"
    "                        needs no gnuplot\n"
    "  --values              with --terminal: show each cell's value too\n"
    "  --help, --version     this text; the version\n"
    "\n"
    "Exit status: 0 done; 2 a bad command line, a file that is not a result\n"
    "file, gnuplot missing or failing, or the picture not written.\n"
    "More in the manual: man wavebox-plot\n";

constexpr std::string_view version_text = "wavebox-plot " WAVEBOX_VERSION "\n";

int fail(const std::string& message) {
  std::fprintf(stderr, "wavebox-plot: %s\n", message.c_str());
  return failure_status;
}

bool write_stdout(std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
         std::fflush(stdout) == 0;
}

// Descriptors 0 to 2 open, so no file or pipe of ours can take their numbers.
void keep_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      wavebox::plot::note_closed_at_start(fd);
      const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null >= 0 && null != fd) {
        dup2(null, fd);
        close(null);
      }
    }
  }
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace wavebox::plot;
  keep_standard_descriptors();
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const OptionsOutcome parsed = parse_options(arguments);
  if (!parsed.error.empty()) return fail(parsed.error);
  const Options& options = parsed.options;
  if (options.action == Action::help) return write_stdout(usage_text) ? 0 : failure_status;
  if (options.action == Action::version) return write_stdout(version_text) ? 0 : failure_status;

  const std::string name = printable(options.input);
  int error = 0;
  const std::string bytes = read_file_prefix(options.input, read_limit, error);
  if (error != 0) return fail(name + ": cannot read: " + std::strerror(error));
  const ParseOutcome result = parse_result(bytes);
  if (!result.ok) {
    return fail(name + ": not a wavebox result file: " +
                (result.line > 0 ? "line " + std::to_string(result.line) + ": " : "") +
                result.reason);
  }
  const Picture picture = make_picture(options.input, result.values, options.level);

  if (options.action == Action::terminal) {
    if (!write_stdout(terminal_map(picture, options.values))) {
      return fail(std::string("cannot write to standard output: ") + std::strerror(errno));
    }
    return 0;
  }
  const std::string target =
      options.output.empty() ? default_output_name(options.input) : options.output;
  if (same_file(target, options.input)) {
    return fail(printable(target) + ": that is the result file itself; name another picture");
  }
  const RenderOutcome rendered = render_png(gnuplot_script(picture), target);
  if (!rendered.ok) return fail(rendered.error);
  return 0;
}
