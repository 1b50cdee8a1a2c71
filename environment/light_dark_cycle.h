// The light/dark cycle of environment values 1, 2, 3 and 6 on its own, with the times its
// light switches: for integrations that stop at every switch rather than step across it.
#pragma once

#include <vector>

#include "environment/environment.h"

namespace simdriver {

struct LightDarkCycle {
  double period = 0;          // cycle_period
  double light_duration = 0;  // light_duration
  double phase_offset = 0;    // phase_offset
  double level = 0;           // light_level
};

// The cycle of a run's environment values.
LightDarkCycle light_dark_cycle(const Environment& environment);

// The cycle's light at t, by ld's cycle rule: `level` while mod(phase_offset + t, period) is
// below light_duration, else 0.
double cycle_light(const LightDarkCycle& cycle, double t);

// The times in (t0, t1) at which the light comes on (mod(phase_offset + t, period) = 0) or
// goes off (= light_duration), ascending. The light between two neighbours is constant:
// the rule's at any time strictly between them. None for a cycle that never switches (a
// period that is not positive and finite, a light duration outside (0, period), a level of 0).
// A span of more than 1e7 cycles is an Error.
std::vector<double> cycle_switches(const LightDarkCycle& cycle, double t0, double t1);

}  // namespace simdriver
