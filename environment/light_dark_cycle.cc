// The light/dark cycle, its lights-on and its switch times.
#include "environment/light_dark_cycle.h"

#include <cmath>

#include "environment/ld.h"
#include "platform/error.h"

namespace simdriver {
namespace {

// More cycles than this in one span is not a schedule anyone integrates piece by piece.
constexpr double kMostCycles = 1e7;

// The lights-on of a cycle repeating every p > 0 hours: where phase_offset + t is a whole
// number of periods, from the latest at or before t0 to the last before t1.
template <class F>
void each_lights_on(const LightDarkCycle& c, double p, double t0, double t1, F&& f) {
  for (double k = std::floor((t0 + c.phase_offset) / p);; k += 1) {
    const double on = k * p - c.phase_offset;
    if (on >= t1) break;
    f(on);
  }
}

}  // namespace

LightDarkCycle light_dark_cycle(const Environment& e) {
  return {e.cycle_period(), e.light_duration(), e.phase_offset(), e.light_level()};
}

double cycle_position(const LightDarkCycle& c, double t) { return mod(c.phase_offset + t, c.period); }

double cycle_light(const LightDarkCycle& c, double t) {
  return cycle_position(c, t) < c.light_duration ? c.level : 0;
}

bool cycles(const LightDarkCycle& c) {
  return std::isfinite(c.period) && c.period > 0 && c.light_duration > 0 &&
         c.light_duration < c.period && !is_dark(c.level);
}

std::vector<double> lights_on(const LightDarkCycle& c, double t0, double t1) {
  std::vector<double> times;
  if (!cycles(c) || !std::isfinite(c.phase_offset)) return times;
  each_lights_on(c, c.period, t0, t1, [&](double on) { times.push_back(on); });
  return times;
}

std::vector<double> cycle_switches(const LightDarkCycle& c, double t0, double t1) {
  std::vector<double> times;
  const double T = c.period, light = c.light_duration;
  if (!(t1 > t0) || is_dark(c.level) || !std::isfinite(c.phase_offset) || !std::isfinite(light))
    return times;
  if (T == 0) {
    // mod(a, 0) = a: light while phase_offset + t < light_duration.
    const double t = light - c.phase_offset;
    if (t > t0 && t < t1) times.push_back(t);
    return times;
  }
  // mod(a, T) restarts where a is a whole number of |T| and then rises through [0, T) for
  // T > 0, through (T, 0] for T < 0: the light comes on at each restart and stays on for
  // light_duration hours, or for |T| + light_duration.
  const double p = std::abs(T);
  const bool switches = T > 0 ? light > 0 && light < T : light > T && light < 0;
  if (!std::isfinite(T) || !switches) return times;
  if ((t1 - t0) / p > kMostCycles) throw Error("cycle_switches: more than 1e7 cycles asked for");
  const double lit = T > 0 ? light : p + light;
  each_lights_on(c, p, t0, t1, [&](double on) {
    for (const double t : {on, on + lit})
      if (t > t0 && t < t1) times.push_back(t);
  });
  return times;
}

}  // namespace simdriver
