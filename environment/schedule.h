// The light schedule as a biologist reads it: where its light/dark cycles run and when their
// lights come on, and where the light or the parameters in force may jump.
#pragma once

#include <vector>

#include "environment/environment.h"

namespace simdriver {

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

// The cycles of a run of `tmax` hours.
CycleSchedule cycle_schedule(const Environment& environment, double tmax);

// The times strictly inside (0, tmax) where the light level or the parameters in force may
// jump, ascending: the cycle's switches (cycle_switches) while it is in force, before the
// switch time and the darkness, the switch time, the start of the darkness, the pulse's ends,
// and the perturbation window's ends when a parameter is perturbed. More than 1e7 cycles
// before the switch time are an Error.
std::vector<double> switch_times(const Environment& environment, double tmax);

}  // namespace simdriver
