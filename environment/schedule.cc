// Where a run's light/dark cycles are, when their lights come on, and where anything jumps.
#include "environment/schedule.h"

#include <algorithm>
#include <cmath>

#include "environment/light_dark_cycle.h"

namespace simdriver {
namespace {

// More lights-on than this is not a schedule anyone reads as cycles.
constexpr double kMostCycles = 1e7;

}  // namespace

CycleSchedule cycle_schedule(const Environment& e, double tmax) {
  CycleSchedule s;
  s.run_end = tmax;
  const LightDarkCycle cycle = light_dark_cycle(e);
  const double end = std::min(e.switch_time(), tmax);
  if (!cycles(cycle) || !(end > 0)) return s;
  if (!std::isfinite(cycle.period + cycle.phase_offset + end) || end / cycle.period > kMostCycles)
    return s;
  // The first lights-on is the latest at or before 0: the run may start in the light or in
  // the dark.
  s.lights_on = lights_on(cycle, 0, end);
  s.has_cycles = true;
  s.cycles_end = end;
  s.period = cycle.period;
  return s;
}

std::vector<double> switch_times(const Environment& e, double tmax) {
  // The cycle is in force until the switch time and the darkness, whichever comes first.
  const double cycles_until = std::min({e.switch_time(), e.darkness_start(), tmax});
  std::vector<double> s = cycle_switches(light_dark_cycle(e), 0, cycles_until);
  s.push_back(e.switch_time());
  s.push_back(e.darkness_start());
  const Window pulse = e.pulse();
  s.push_back(pulse.start);
  s.push_back(pulse.end);
  if (e.perturbed_parameter() != 0) {
    const Window window = e.perturbation_window();
    s.push_back(window.start);
    s.push_back(window.end);
  }
  std::erase_if(s, [&](double t) { return !(t > 0 && t < tmax); });
  std::sort(s.begin(), s.end());
  s.erase(std::unique(s.begin(), s.end()), s.end());
  return s;
}

}  // namespace simdriver
