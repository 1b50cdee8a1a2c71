// The names and roles of the 15 environment values, in position order: the ".ldt" file's lines.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace simdriver::environment {

struct EnvironmentEntry {
  std::string_view name;
  std::string_view description;
};

inline constexpr std::size_t kNumEnvironmentValues = 15;

// Entry k - 1 is E(k). Values 1 to 10 shape the light schedule, 4, 5 and 11 give the
// run length, 12 to 15 the parameter perturbation.
inline constexpr std::array<EnvironmentEntry, kNumEnvironmentValues> kEnvironment = {{
    {"cycle_period", "length in hours of one light/dark cycle"},
    {"light_duration", "hours of light at the start of each cycle"},
    {"phase_offset", "hours added to the time before the cycle position is taken"},
    {"switch_time", "time at which the cycling ends and the constant-light section begins"},
    {"constant_light_length", "hours of constant light after switch_time; darkness follows"},
    {"light_level", "light level of the cycle's light phase; also scales the constant light"},
    {"constant_light_factor", "constant light is this factor times light_level"},
    {"pulse_start", "start of the light pulse (inclusive); the pulse overrides the schedule"},
    {"pulse_end", "end of the light pulse (exclusive); no pulse when not after pulse_start"},
    {"pulse_level", "light level during the pulse"},
    {"extra_dark_time", "hours of darkness run after the constant-light section"},
    {"perturbed_parameter", "position (1-based) of the parameter to perturb; 0 for none"},
    {"perturbation_factor", "factor on the perturbed parameter inside the window"},
    {"perturbation_start", "start of the perturbation window (inclusive)"},
    {"perturbation_end", "end of the perturbation window (exclusive)"},
}};

}  // namespace simdriver::environment
