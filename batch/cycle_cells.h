// The clock engine's columns of a summary: per run, its free-running rhythm as the engine finds
// it (limit cycle or steady state), the period, the leading multiplier besides the trivial one,
// and the phase of entrainment, computed in this process from the run's own inputs.
#pragma once

#include <string>
#include <vector>

#include "cycle/cycle.h"
#include "driver/run.h"

namespace simdriver::batch {

// What the engine is asked, the same for every run of a summary.
struct CycleColumns {
  cycle::CycleOptions engine;  // marker, tolerances; no sensitivities, few points
  double free_light = 0;
  std::string marker_name;
};

// The engine at simdriver-cycle's defaults (marker MnPo, free light 0), without the phase
// response, which these columns do not use; an Error when the run's model has no typed form or
// no state MnPo.
CycleColumns default_cycle_columns(const RunInputs& inputs);

// cycle_status, cycle_period_h, floquet_2, psi_h, psi_status, cycle_message.
std::vector<std::string> cycle_columns();

// The '#' line that says what those columns mean and how they were computed.
std::string cycle_preamble(const CycleColumns& columns);

// The cells of cycle_columns() for `run` (prepared, not yet integrated: its parameters before
// any perturbation), each after a comma. An engine that cannot give a result gives status
// failed and its reason in cycle_message; an interrupt passes as the engine's Error.
std::string cycle_cells(const Run& run, const CycleColumns& columns);

// The same number of blank cells, for a run that was never prepared.
std::string blank_cycle_cells();

}  // namespace simdriver::batch
