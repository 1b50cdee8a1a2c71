// Where a run's light/dark cycles are, when their lights come on, and where anything jumps.
#include "environment/schedule.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace simdriver {
namespace {

// More lights-on than this is not a schedule anyone reads as cycles.
constexpr double kMostCycles = 1e7;

// Cycles beyond this many before the switch time mean a schedule no one integrates piece by
// piece.
constexpr double kMostSwitchCycles = 1e6;

}  // namespace

CycleSchedule cycle_schedule(const Environment& e, double tmax) {
  CycleSchedule s;
  s.run_end = tmax;
  const double period = e.cycle_period();
  const double light = e.light_duration();
  const double offset = e.phase_offset();
  const double switch_time = e.switch_time();
  const double level = e.light_level();
  const double end = std::min(switch_time, tmax);
  if (!(period > 0 && light > 0 && light < period && !is_dark(level) && end > 0)) return s;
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

std::vector<double> switch_times(const Environment& e, double tmax) {
  std::vector<double> s;
  const double period = e.cycle_period(), light = e.light_duration(), offset = e.phase_offset();
  const double end_of_cycles = e.switch_time();
  if (period > 0 && end_of_cycles > 0) {
    if (end_of_cycles / period > kMostSwitchCycles)
      throw std::invalid_argument("switch_times: too many light/dark cycles");
    // Lights on where offset + t is a whole number of periods, off light hours later.
    for (double k = std::floor(offset / period) - 1;; k += 1) {
      const double on = k * period - offset;
      if (on >= end_of_cycles) break;
      for (const double t : {on, on + light})
        if (t >= 0 && t < end_of_cycles) s.push_back(t);
    }
  }
  s.push_back(e.switch_time());
  s.push_back(e.switch_time() + e.constant_light_length());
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
