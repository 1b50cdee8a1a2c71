// A run's environment values by their roles: every rule of the light schedule and of the
// parameter perturbation reads them here, by name, and nowhere else by position.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "environment/environment_names.h"

namespace simdriver {

// A time window, closed at its start and open at its end: [start, end).
struct Window {
  double start = 0;
  double end = 0;
  // Whether no time lies in it (also when an end is not a number).
  bool empty() const { return !(end > start); }
};

// A window of the schedule set so that it never opens while what it applies would change
// something. Positions are 1-based, for messages that name the values.
struct IdleWindow {
  std::size_t start, end, applied;  // the positions of its ends and of what it applies
  double start_value, end_value, applied_value;
  std::string_view what;    // what never happens
  std::string_view unused;  // what the applied value never is
};

// The environment values E(1), E(2), ... of one run, by role. It refers to them, so they must
// outlive it; making one costs nothing. Each accessor reads its value when called, and a value
// past the end of the vector stops the run with a message naming it, its role and the .ldt file.
class Environment {
 public:
  // `ENVVALUES` in the .ldt file's order; `modelname` names that file in messages.
  Environment(std::span<const double> ENVVALUES, std::string_view modelname)
      : values_(ENVVALUES), modelname_(modelname) {}

  std::size_t size() const { return values_.size(); }
  std::string_view modelname() const { return modelname_; }

  // The light/dark cycle.
  double cycle_period() const { return E(1); }
  double light_duration() const { return E(2); }
  double phase_offset() const { return E(3); }
  double light_level() const { return E(6); }
  // The cycles run up to the switch time; constant light follows for its length, then
  // darkness until the run's end, extra_dark_time after the darkness starts.
  double switch_time() const { return E(4); }
  double constant_light_length() const { return E(5); }
  double constant_light_factor() const { return E(7); }
  double extra_dark_time() const { return E(11); }
  // The light pulse, which overrides everything else.
  double pulse_start() const { return E(8); }
  double pulse_end() const { return E(9); }
  double pulse_level() const { return E(10); }
  Window pulse() const { return {pulse_start(), pulse_end()}; }
  // The perturbation: one parameter (1-based; 0 for none) scaled by a factor in a window; a
  // vector of kPerturbationValues holds them all.
  static constexpr std::size_t kPerturbationValues = 15;
  // Where the perturbed parameter's position stands, for messages about what to write there.
  static constexpr std::size_t kPerturbedParameter = 12;
  double perturbed_parameter() const { return E(kPerturbedParameter); }
  double perturbation_factor() const { return E(13); }
  double perturbation_start() const { return E(14); }
  double perturbation_end() const { return E(15); }
  Window perturbation_window() const { return {perturbation_start(), perturbation_end()}; }

  // The values every model evaluation reads: the light schedule's and the perturbed parameter.
  static constexpr std::size_t kEvaluationValues = 12;
  // The values the run length needs: switch_time, constant_light_length, extra_dark_time.
  static constexpr std::size_t kRunLengthValues = 11;
  // (switch_time + constant_light_length) + extra_dark_time, in hours.
  double run_length() const { return (switch_time() + constant_light_length()) + extra_dark_time(); }
  // Where the final darkness begins: constant_light_length + switch_time.
  double darkness_start() const { return constant_light_length() + switch_time(); }

  // The light pulse whose end is not after its start while its level is not 0, and the
  // perturbation whose end is not after its start while a parameter is chosen and its factor
  // is not 1; each only when the vector holds its values.
  std::vector<IdleWindow> idle_windows() const;


 private:
  // E(k), 1-based; a position past the end stops the run with "<model>.ldt names N environment
  // values, but environment value k (<role>) is needed."
  // Inline: the light and the parameters in force read several values at every evaluation.
  double E(std::size_t k) const {
    if (k == 0 || k > values_.size()) missing(k);
    return values_[k - 1];
  }
  [[noreturn]] void missing(std::size_t k) const;

  std::span<const double> values_;
  std::string_view modelname_;
};

// What the light schedule's and the perturbation's functions entered by name ask of their run:
// its environment values and the parameter values they perturb.
class EnvironmentOfRun {
 public:
  virtual Environment environment() const = 0;
  virtual std::span<const double> parameter_values() const = 0;

 protected:
  ~EnvironmentOfRun() = default;
};

// Only a light level of exactly 0 is dark; any other value, a pulse's or a scaled constant
// light's included, is light.
inline bool is_dark(double level) { return level == 0.0; }

}  // namespace simdriver
