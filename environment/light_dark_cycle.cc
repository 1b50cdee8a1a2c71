// The light/dark cycle and its switch times.
#include "environment/light_dark_cycle.h"

#include <cmath>

#include "environment/ld.h"
#include "platform/error.h"

namespace simdriver {

LightDarkCycle light_dark_cycle(const Environment& e) {
  return {e.cycle_period(), e.light_duration(), e.phase_offset(), e.light_level()};
}

double cycle_light(const LightDarkCycle& c, double t) {
  return mod(c.phase_offset + t, c.period) < c.light_duration ? c.level : 0;
}

std::vector<double> cycle_switches(const LightDarkCycle& c, double t0, double t1) {
  std::vector<double> times;
  const double T = c.period;
  if (!(std::isfinite(T) && T > 0 && c.light_duration > 0 && c.light_duration < T &&
        c.level != 0 && std::isfinite(c.phase_offset) && t1 > t0))
    return times;
  if ((t1 - t0) / T > 1e7) throw Error("cycle_switches: more than 1e7 cycles asked for");
  // Lights-on at k T - phase_offset, lights-off light_duration later; from the cycle that
  // holds t0 to the one past t1.
  for (double k = std::floor((t0 + c.phase_offset) / T);; k += 1) {
    const double on = k * T - c.phase_offset;
    if (on >= t1) break;
    for (const double t : {on, on + c.light_duration})
      if (t > t0 && t < t1) times.push_back(t);
  }
  return times;
}

}  // namespace simdriver
