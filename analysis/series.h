// The shape every input series must have, checked once per call.
#pragma once

#include <cstddef>
#include <span>

namespace simdriver::analysis::detail {

// Throws std::invalid_argument unless values has t's length and t strictly increases.
void check_series(std::span<const double> t, std::size_t values, const char* what);

}  // namespace simdriver::analysis::detail
