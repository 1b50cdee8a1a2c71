// The light/dark cycle of environment values 1, 2, 3 and 6 on its own: its light at any time,
// when its lights come on, and every time its light switches. ld's cycle branch, the cycle
// schedule, the switch times and the clock engine's stop points all come from here.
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

// Where t lies in the cycle: mod(phase_offset + t, period), the hours since its latest
// lights-on for a cycle that cycles().
double cycle_position(const LightDarkCycle& cycle, double t);

// The cycle's light at t: `level` while its position is below light_duration, else 0.
double cycle_light(const LightDarkCycle& cycle, double t);

// Whether the cycle's light comes on and goes off once a period: a positive finite period, a
// light duration strictly inside it and a level that is not dark.
bool cycles(const LightDarkCycle& cycle);

// The times the light of a cycle that cycles() comes on, ascending: the latest one at or before
// t0 and every one before t1.
std::vector<double> lights_on(const LightDarkCycle& cycle, double t0, double t1);

// The times in (t0, t1) at which the cycle's light changes, ascending. The light between two
// neighbours is constant: the rule's at any time strictly between them. For a cycle that
// cycles() these are its lights-on (mod(phase_offset + t, period) = 0) and lights-off
// (= light_duration); mod(a, 0) = a makes a period of 0 one switch, at light_duration -
// phase_offset, and a negative period has one of each per |period| too. None for a level of 0
// or a period that is not finite. A span of more than 1e7 cycles is an Error.
std::vector<double> cycle_switches(const LightDarkCycle& cycle, double t0, double t1);

}  // namespace simdriver
