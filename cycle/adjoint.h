// The adjoint of the linearised system along a recorded solution, integrated back in time over
// CVODES: dz/dt = -J(y(t))^T z, so that z(t) . dy(t) stays constant for every solution dy of
// the variational equation. With the quadrature of z . df/dp it gives what a parameter does to
// the solution's end, at the cost of one backward integration for all parameters.
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "cycle/dense_orbit.h"
#include "cycle/system.h"

namespace simdriver::cycle {

struct AdjointOptions {
  Tolerances tol;
  // The integral of z . df/dp over the span, one per parameter.
  bool quadrature = false;
  // Times in [t0, t1] at which z is kept.
  std::vector<double> samples;
  // (t, v): v is added to z as the integration passes t on its way back, t in (t0, t1).
  std::vector<std::pair<double, std::vector<double>>> jumps;
};

struct AdjointResult {
  std::vector<double> z;                     // at t0
  std::vector<std::vector<double>> samples;  // at AdjointOptions::samples, in their order
  std::vector<double> integral;              // of z . df/dp_k over [t0, t1]
  long steps = 0;
};

// From z(t1) = z1 back to t0 along `orbit`, which must cover [t0, t1]; stops at every switch
// of the light and every jump. A failure is an Error saying why and where.
AdjointResult integrate_adjoint(const System& system, const DenseOrbit& orbit, double t0,
                                double t1, std::span<const double> z1,
                                const AdjointOptions& options);

}  // namespace simdriver::cycle
