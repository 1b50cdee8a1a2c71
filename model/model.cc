// What every model gives without writing it itself.
#include "model/model.h"

#include <vector>

namespace simdriver::model {

void Model::required_outputs(const double* y, const double* P, double light,
                             const double* required, std::size_t first, std::size_t last,
                             double* out) const {
  std::vector<double> all(num_outputs());
  outputs(y, P, light, all.data());
  // k is 1-based and stops at num_outputs(), so `last` may lie beyond it, but `first` must be at
  // least 1.
  for (std::size_t k = first; k <= last && k <= all.size(); ++k)
    if (required[k - 1] != 0) out[k - 1] = all[k - 1];
}

void Model::adjoint_parameter_derivatives(const double* y, const double* P, double light,
                                          const double* z, double* out) const {
  const std::size_t n = num_states(), np = num_parameters();
  std::vector<double> dfdp(n * np);
  parameter_derivatives(y, P, light, dfdp.data());
  for (std::size_t k = 0; k < np; ++k) {
    double sum = 0;
    // Column k starts at k * n, so the inner loop stays within one parameter: with 83 states, k =
    // 2 reads entries 166 to 248.
    for (std::size_t i = 0; i < n; ++i) sum += z[i] * dfdp[k * n + i];
    out[k] = sum;
  }
}

}  // namespace simdriver::model
