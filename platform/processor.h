// The processor's own facilities the numerics ask for: a cheap counter to
// time the step's implementations against each other, and which vector
// instructions the processor (and its operating system) can run.
#pragma once

namespace wavebox::platform {

// A counter that rises at a steady rate while the process runs: the
// time-stamp counter on x86, the virtual counter on 64-bit ARM, the
// monotonic clock in nanoseconds under WebAssembly. Its unit differs from
// one processor to the next; only the ratio of two spans means anything.
unsigned long long processor_ticks();

// Fused multiply-add in double precision (every 64-bit ARM processor has it).
bool processor_has_fma();

// The x86 extensions the wide step paths are built for; false elsewhere.
bool processor_has_avx2();
bool processor_has_avx512f();

}  // namespace wavebox::platform
