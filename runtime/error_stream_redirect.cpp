// Standard error sent to the file that RTEUNIT0 names, once per run.
#include "runtime/error_stream_redirect.h"

#include "platform/platform.h"
#include "runtime/environment.h"
#include "runtime/termination.h"

namespace wavebox::runtime {

// On the first diagnostic or platform line of the run, standard error may
// be sent to a file. A file that cannot be opened leaves standard error as
// it was, so that no later message is lost.
void redirect_error_stream_once() {
  if (!first_error_stream_look()) return;
  const char* file = env_value("RTEUNIT0");
  if (file == nullptr) return;
  const platform::Outcome opened = platform::open_for_append(file);
  if (!opened.ok()) return;
  // Refused, it too leaves standard error as it was.
  platform::replace_standard_error(opened.handle());
}

}  // namespace wavebox::runtime
