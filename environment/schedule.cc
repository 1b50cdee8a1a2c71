// Where a run's light/dark cycles are and when their lights come on.
#include "environment/schedule.h"

#include <algorithm>
#include <cmath>

#include "environment/environment_values.h"

namespace simdriver {
namespace {

// More lights-on than this is not a schedule anyone reads as cycles.
constexpr double kMostCycles = 1e7;

}  // namespace

CycleSchedule cycle_schedule(const RunState& state, double tmax) {
  CycleSchedule s;
  s.run_end = tmax;
  const double period = environment_value(state, 1, "cycle period");
  const double light = environment_value(state, 2, "light duration");
  const double offset = environment_value(state, 3, "phase offset");
  const double switch_time = environment_value(state, 4, "switch time");
  const double level = environment_value(state, 6, "light level");
  const double end = std::min(switch_time, tmax);
  if (!(period > 0 && light > 0 && light < period && level != 0 && end > 0)) return s;
  if (!std::isfinite(period + offset + end) || end / period > kMostCycles) return s;
  // The cycle position is mod(offset + t, period): its light comes on where that is 0,
  // at t = k period - offset; the first k gives the latest such time at or before 0.
  const double first = std::floor(offset / period);
  for (double k = first;; k += 1) {
    const double t = k * period - offset;
    if (t >= end) break;
    s.lights_on.push_back(t);
  }
  s.has_cycles = true;
  s.cycles_end = end;
  s.period = period;
  return s;
}

}  // namespace simdriver
