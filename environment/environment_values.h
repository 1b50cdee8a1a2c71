// Checked access to the environment values by their 1-based position.
#pragma once

#include <cstddef>
#include <string_view>

namespace simdriver {

struct RunState;

// E(k); a position past the end of the environment vector stops the run with a
// message naming the position, its role and the environment file.
double environment_value(const RunState& state, std::size_t k, std::string_view role);

}  // namespace simdriver
