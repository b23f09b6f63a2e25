// The AVX-512 steady step's instructions with no dependency between them,
// for the benchmark's strict throughput floor.
#pragma once

#include "sim/numerics/simulation_state.h"
#include "sim/numerics/step_plan.h"

namespace wavebox::bench {

#if defined(__x86_64__) || defined(__i386__)
// One step's worth of steady_sweep<Avx512>'s operations, every one of them
// independent of every other: loads from `from` only, stores into psi and
// psi_next at the cells the sweep stores, the data stored meaningless.
// Only where the processor has AVX-512F.
void unchained_steady_step_avx512(const sim::ComplexGrid& from, sim::ComplexGrid& psi,
                                  sim::ComplexGrid& psi_next, const sim::step::StepFactors& f,
                                  const sim::step::DivisionPlan& d);
#endif

}  // namespace wavebox::bench
