// The steady state of the free-running system (f(y) = 0) by KINSOL's Newton iteration with a
// line search on the exact sparse Jacobian, and the Jacobian's eigenvalues there (Eigen).
#pragma once

#include <complex>
#include <span>
#include <string>
#include <vector>

#include "cycle/system.h"

namespace simdriver::cycle {

struct SteadyState {
  bool found = false;
  std::string why_not;
  std::vector<double> y;
  double residual = NAN;  // max_i |f_i(y)| / (rel |y_i| + abs), per hour
  std::vector<std::complex<double>> eigenvalues;  // largest real part first
};

// From `start`, the states kept non-negative.
SteadyState find_steady_state(const System& system, std::span<const double> start,
                              const Tolerances& tol);

}  // namespace simdriver::cycle
