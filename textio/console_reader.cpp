// In progress.
#include "textio/console_reader.h"
namespace wavebox::textio {
void read_list(std::initializer_list<InputItem>) {}
}  // namespace wavebox::textio
