// Positions of states and parameters by name, for code that starts from a name.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "model/layout.h"

namespace simdriver::model {

// The 0-based position of the state `name`; std::out_of_range when there is none.
inline std::size_t state_position(std::string_view name) {
  for (std::size_t k = 0; k < kNumStates; ++k)
    if (kStates[k].name == name) return k;
  throw std::out_of_range("no state " + std::string(name));
}

// The 0-based position of the parameter `name`; std::out_of_range when there is none.
inline std::size_t parameter_position(std::string_view name) {
  for (std::size_t k = 0; k < kNumParameters; ++k)
    if (kParameters[k].name == name) return k;
  throw std::out_of_range("no parameter " + std::string(name));
}

}  // namespace simdriver::model
