// The start-up check of the processor's floating-point divide.
#pragma once

namespace wavebox::runtime {

using DivideFunction = double (*)(double dividend, double divisor);

// Checks that 4195835 - (4195835 / 3145727) x 3145727 is exactly zero; a
// divide that fails it ends the run with diagnostic 201 unless
// RTE_RUN_FLAWED_PENTIUM is true.
void check_division_flaw();

// Replaces the divide the check uses, so that a test can feed it a faulty
// one; nullptr puts the processor's own back.
void set_division_for_check(DivideFunction replacement);

}  // namespace wavebox::runtime
