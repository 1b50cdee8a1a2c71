// One integration of the system forward in time over CVODES, stopping at every switch of the
// light: optionally with the state-transition matrix dy(t1)/dy(t0) (forward sensitivities,
// staggered, with the exact Jacobian and the same Newton matrix as the states), the extrema of
// one state, and the solution recorded step by step.
#pragma once

#include <Eigen/Dense>

#include <cstddef>
#include <span>
#include <vector>

#include "cycle/dense_orbit.h"
#include "cycle/system.h"

namespace simdriver::cycle {

struct ForwardOptions {
  Tolerances tol;
  bool transition = false;  // the state-transition matrix
  bool record = false;      // every step's polynomial
  // A state whose maxima and minima (its derivative through 0) are found; -1 for none.
  int extrema_of = -1;
  // The states' sizes along the solution, which scale the transition matrix's tolerances
  // (column j moves state j by its own size); empty: their starting values.
  std::span<const double> sizes;
};

struct Extremum {
  double t = 0;
  bool maximum = false;  // else a minimum
  std::vector<double> y;
  Eigen::MatrixXd transition;  // dy(t)/dy(t0), with ForwardOptions::transition
};

struct ForwardResult {
  std::vector<double> y;       // at t1
  Eigen::MatrixXd transition;  // dy(t1)/dy(t0), n x n
  DenseOrbit orbit;
  std::vector<Extremum> extrema;  // in time order
  std::vector<double> largest;    // per state, the largest |y| at the start and the steps' ends
  long steps = 0;
};

// Integrates from (t0, y0) to t1 > t0. An integration that cannot go on (too many steps, a
// step size that collapses, a state that is not finite) is an Error saying why and where.
ForwardResult integrate_forward(const System& system, double t0, double t1,
                                std::span<const double> y0, const ForwardOptions& options);

}  // namespace simdriver::cycle
