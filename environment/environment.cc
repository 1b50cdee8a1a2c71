// The environment values by role, each read with a check that it is there.
#include "environment/environment.h"

#include <string>

#include "platform/error.h"

namespace simdriver {

void Environment::missing(std::size_t k) const {
  // The role as messages name it: the value's shipped name, in words.
  const auto& names = environment::kEnvironment;
  std::string role = k >= 1 && k <= names.size() ? std::string(names[k - 1].name) : "unnamed";
  for (char& c : role)
    if (c == '_') c = ' ';
  throw Error(std::string(modelname_) + ".ldt names " + std::to_string(values_.size()) +
              " environment values, but environment value " + std::to_string(k) + " (" + role +
              ") is needed.");
}

std::vector<IdleWindow> Environment::idle_windows() const {
  std::vector<IdleWindow> idle;
  if (values_.size() >= 10 && pulse_level() != 0 && pulse_end() <= pulse_start())
    idle.push_back({8, 9, 10, pulse_start(), pulse_end(), pulse_level(),
                    "the light pulse never comes on", "used"});
  if (values_.size() >= kPerturbationValues && perturbed_parameter() != 0 && perturbation_factor() != 1 &&
      perturbation_end() <= perturbation_start())
    idle.push_back({14, 15, 13, perturbation_start(), perturbation_end(), perturbation_factor(),
                    "the perturbation never acts", "applied"});
  return idle;
}

}  // namespace simdriver
