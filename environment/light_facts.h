// What an analysis of a run needs to know of its light and perturbation: when the light
// switches, the pulse and perturbation windows within the run, and the run's sections, all
// from ld's rules.
#pragma once

#include <optional>
#include <vector>

#include "environment/environment.h"

namespace simdriver {

// The light pulse's window clipped to [0, tmax), when the pulse changes the light at its start
// or its end (a pulse at the level it replaces is no pulse).
std::optional<Window> pulse_window(const Environment& environment, double tmax);

// The perturbation window clipped to [0, tmax), when it scales a parameter by a factor other
// than 1.
std::optional<Window> perturbation_window(const Environment& environment, double tmax);

// Every time in (0, tmax) at which ld's light level changes, ascending.
std::vector<double> light_switches(const Environment& environment, double tmax);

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
std::vector<RunSection> run_sections(const Environment& environment, double tmax);

}  // namespace simdriver
