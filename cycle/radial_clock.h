// A test oscillator with a known answer, as a typed model: the radial isochron clock
//   dr/dt = lambda r (1 - r),  dtheta/dt = omega,
// in x = r cos theta, y = r sin theta, with the light added to dx/dt. Its limit cycle is the
// unit circle, of period 2 pi / omega, with the multipliers 1 and exp(-lambda 2 pi / omega); its
// phase (in hours) is theta / omega whatever r, so Z = (-sin theta, cos theta) / omega on the
// cycle, the light iPRC is -sin(omega t) / omega, and dtau/domega = -2 pi / omega^2.
#pragma once

#include <cmath>

#include "model/model.h"
#include "platform/sparse_jacobian.h"

namespace simdriver::cycle::testing {

class RadialClock final : public model::Model {
 public:
  // P = {lambda, omega}; one output, r.
  std::size_t num_states() const override { return 2; }
  std::size_t num_parameters() const override { return 2; }
  std::size_t num_outputs() const override { return 1; }

  void derivatives(const double* s, const double* P, double light, double* dsdt) const override {
    const double x = s[0], y = s[1], lambda = P[0], omega = P[1];
    const double r = std::hypot(x, y);
    dsdt[0] = lambda * (1 - r) * x - omega * y + light;
    dsdt[1] = lambda * (1 - r) * y + omega * x;
  }
  void outputs(const double* s, const double*, double, double* out) const override {
    out[0] = std::hypot(s[0], s[1]);
  }
  const SparsityPattern& jacobian_pattern() const override {
    static const SparsityPattern pattern = pattern_from_rows({{0, 1}, {0, 1}});
    return pattern;
  }
  // Column by column: d(dx)/dx, d(dy)/dx, d(dx)/dy, d(dy)/dy.
  void jacobian(const double* s, const double* P, double, double* v) const override {
    const double x = s[0], y = s[1], lambda = P[0], omega = P[1];
    const double r = std::hypot(x, y);
    v[0] = lambda * (1 - r) - lambda * x * x / r;
    v[1] = -lambda * x * y / r + omega;
    v[2] = -lambda * x * y / r - omega;
    v[3] = lambda * (1 - r) - lambda * y * y / r;
  }
  void parameter_derivatives(const double* s, const double*, double, double* dfdp) const override {
    const double x = s[0], y = s[1], r = std::hypot(x, y);
    dfdp[0] = (1 - r) * x;
    dfdp[1] = (1 - r) * y;
    dfdp[2] = -y;
    dfdp[3] = x;
  }
  void light_derivative(const double*, const double*, double, double* dfdl) const override {
    dfdl[0] = 1;
    dfdl[1] = 0;
  }
};

}  // namespace simdriver::cycle::testing
