// The recorded steps and their evaluation.
#include "cycle/dense_orbit.h"

#include <algorithm>

namespace simdriver::cycle {

void DenseOrbit::append(double t_start, double t_end, int order, const double* d) {
  // Only the first step's t_start is kept: every later step begins at the end before it, so a gap
  // between steps would stretch the later polynomial's interval.
  if (ends_.empty()) start_ = t_start;
  ends_.push_back(t_end);
  orders_.push_back(order);
  // Taken before the insert, because the order varies by step and an offset can't be computed from
  // the index.
  offsets_.push_back(coefficients_.size());
  coefficients_.insert(coefficients_.end(), d, d + static_cast<std::size_t>(order + 1) * n_);
}

std::size_t DenseOrbit::step_of(double t, std::size_t hint) const {
  // Needs at least one recorded step; on an empty orbit size() - 1 wraps around.
  const std::size_t last = ends_.size() - 1;
  hint = std::min(hint, last);
  const double begin = hint == 0 ? start_ : ends_[hint - 1];
  if (t >= begin && t <= ends_[hint]) return hint;
  // The first end not below t, so a boundary time belongs to the step it closes; later times fall
  // to the last step.
  const auto at = std::lower_bound(ends_.begin(), ends_.end(), t);
  return at == ends_.end() ? last : static_cast<std::size_t>(at - ends_.begin());
}

void DenseOrbit::evaluate(double t, double* y, std::size_t* hint) const {
  const std::size_t k = step_of(t, hint != nullptr ? *hint : 0);
  if (hint != nullptr) *hint = k;
  const double begin = k == 0 ? start_ : ends_[k - 1];
  // u runs from -1 at the step's start to 0 at its end, where only row 0 remains: for a step from
  // 2 to 4, t = 3 gives u = -0.5.
  const double u = (t - ends_[k]) / (ends_[k] - begin);
  const double* d = coefficients_.data() + offsets_[k];
  const int q = orders_[k];
  // Horner in u, row by row of the scaled derivatives.
  for (std::size_t i = 0; i < n_; ++i) y[i] = d[static_cast<std::size_t>(q) * n_ + i];
  for (int j = q - 1; j >= 0; --j) {
    const double* row = d + static_cast<std::size_t>(j) * n_;
    for (std::size_t i = 0; i < n_; ++i) y[i] = y[i] * u + row[i];
  }
}

}  // namespace simdriver::cycle
