// The light schedule as a biologist reads it: where its light/dark cycles run and when their
// lights come on, worked out from the environment values that ld reads.
#pragma once

#include <vector>

namespace simdriver {

struct RunState;

struct CycleSchedule {
  // [0, cycles_end) holds light/dark cycles: a positive cycle period, a light duration
  // strictly inside it, a light level that is not dark and a switch time after 0.
  bool has_cycles = false;
  double cycles_end = 0;
  double period = 0;  // the cycle's, when it has cycles
  // The times the cycle's light comes on, ascending: the latest one at or before 0 (the
  // run may start in the light or in the dark) and every one before cycles_end. A light
  // pulse is never a lights-on.
  std::vector<double> lights_on;
  // The end of the run; [cycles_end, run_end] are the constant conditions after the cycles.
  double run_end = 0;
};

// The cycles of a run of `tmax` hours with the run state's environment values.
CycleSchedule cycle_schedule(const RunState& state, double tmax);

}  // namespace simdriver
