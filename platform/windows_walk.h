// Shared by the two halves of the Win32 backend and its tests: the registers
// of the processor exception being reported, the stack walk from a CONTEXT,
// and the console control routine.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>

namespace wavebox::platform::windows {

// The registers at the faulting instruction while this thread reports a
// processor exception; nullptr at any other time.
const CONTEXT* fault_context_of_this_thread();

// Walks outward from `context` (which it changes): the first frame is the
// context's own instruction, then each caller's return address. The first
// `skip` frames are left out. `reached_end` tells that the outermost frame
// was reached, not the array filled or the walk lost.
std::size_t walk_from(CONTEXT& context, void** frames, std::size_t capacity, std::size_t skip,
                      bool* reached_end);

// The routine registered with SetConsoleCtrlHandler. The system calls it on
// a thread of its own; tests call it the same way for the events that wine
// cannot deliver (control-BREAK, close, any event without a console).
BOOL WINAPI console_control_routine(DWORD type);

}  // namespace wavebox::platform::windows
