// The engine's results as the files simdriver-cycle writes: each a CSV table after `# key = value`
// lines that state the run, the tolerances, the marker, the conditions and what every column means.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cycle/cycle.h"

namespace simdriver::cycle {

// What the files name besides the numbers.
struct CycleNames {
  std::string program;        // "simdriver-cycle <version>"
  std::string run_directory;  // as given
  std::string model;
  std::vector<std::string> states, parameters, outputs;  // outputs: the problem's, in its order
};

// CT of each condition's phases, by the one rule: CT(t) = 24 (t - L) / tau mod 24, L the last
// lights-on, tau the free-running period. entrained: 24 phase / tau; free: 24 (psi + phase) / tau,
// which puts the marker's maximum at the CT that entrainment gives it. NaN where there is no
// tau (the free condition has no limit cycle) or, for free, no psi (no stable entrained orbit).
double condition_ct(const CycleResult& result, const ConditionResult& condition, double phase_h);

// The files' names and contents, in the order written: cycle.csv, floquet.csv, orbit.csv,
// orbit_summary.csv, iprc.csv, sensitivity.csv.
std::vector<std::pair<std::string, std::string>> cycle_files(const CycleResult& result,
                                                             const CycleProblem& problem,
                                                             const CycleOptions& options,
                                                             const CycleNames& names);

}  // namespace simdriver::cycle
