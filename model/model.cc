// What every model gives without writing it itself.
#include "model/model.h"

#include <vector>

namespace simdriver::model {

void Model::required_outputs(const double* y, const double* P, double light,
                             const double* required, std::size_t first, std::size_t last,
                             double* out) const {
  std::vector<double> all(num_outputs());
  outputs(y, P, light, all.data());
  for (std::size_t k = first; k <= last && k <= all.size(); ++k)
    if (required[k - 1] != 0) out[k - 1] = all[k - 1];
}

}  // namespace simdriver::model
