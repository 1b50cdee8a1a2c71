// The shape every input series must have.
#include "analysis/series.h"

#include <stdexcept>
#include <string>

namespace simdriver::analysis::detail {

void check_series(std::span<const double> t, std::size_t values, const char* what) {
  if (t.size() != values)
    throw std::invalid_argument(std::string(what) + ": " + std::to_string(t.size()) +
                                " times but " + std::to_string(values) + " values");
  for (std::size_t i = 1; i < t.size(); ++i)
    // Written so that a NaN time fails too.
    if (!(t[i] >= t[i - 1]))
      throw std::invalid_argument(std::string(what) + ": times go back at row " +
                                  std::to_string(i));
}

}  // namespace simdriver::analysis::detail
