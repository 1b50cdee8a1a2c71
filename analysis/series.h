// The shape every input series must have, checked once per call.
#pragma once

#include <cstddef>
#include <span>

namespace simdriver::analysis::detail {

// Throws std::invalid_argument unless values has t's length and t never decreases. A time
// may repeat: times as the result files write them (to a microhour) do so for steps
// shorter than that.
void check_series(std::span<const double> t, std::size_t values, const char* what);

}  // namespace simdriver::analysis::detail
