// Checked access to the environment values by their 1-based position.
#include "environment/environment_values.h"

#include <string>

#include "state/run_state.h"
#include "platform/error.h"

namespace simdriver {

double environment_value(const RunState& state, std::size_t k, std::string_view role) {
  if (k == 0 || k > state.ENVVALUES.size()) {
    throw Error(state.modelname + ".ldt names " + std::to_string(state.ENVVALUES.size()) +
                " environment values, but environment value " + std::to_string(k) + " (" +
                std::string(role) + ") is needed.");
  }
  return state.ENVVALUES[k - 1];
}

}  // namespace simdriver
