// What an analysis of a run needs to know of its light and perturbation: when the light
// switches, the pulse and perturbation windows, and the run's sections, all from ld's rules.
#pragma once

#include <optional>
#include <vector>

namespace simdriver {

struct RunState;

// [start, end), within the run.
struct TimeWindow {
  double start = 0;
  double end = 0;
};

// The light pulse's window clipped to [0, tmax), when the pulse changes the light at its start
// or its end (a pulse at the level it replaces is no pulse).
std::optional<TimeWindow> pulse_window(const RunState& state, double tmax);

// The perturbation window clipped to [0, tmax), when it scales a parameter by a factor other
// than 1.
std::optional<TimeWindow> perturbation_window(const RunState& state, double tmax);

// Every time in (0, tmax) at which ld's light level changes, ascending.
std::vector<double> light_switches(const RunState& state, double tmax);

enum class LightRule { kCycles, kLight, kDark, kPulse };

// A stretch of the run under one light rule and one parameter set: the light/dark cycles, a
// constant light, darkness or the light pulse, perturbed or not.
struct RunSection {
  LightRule rule;
  double start;  // [start, end); the last section ends at tmax, which it includes
  double end;
  bool perturbed;
};

// The run's sections in time order, covering [0, tmax]. Adjacent stretches with the same rule
// (and, for a constant light, the same level) and the same parameters are one section.
std::vector<RunSection> run_sections(const RunState& state, double tmax);

}  // namespace simdriver
