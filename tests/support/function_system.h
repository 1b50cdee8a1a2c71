// Right-hand sides for the integrator's tests, made from plain functions of the test's own data,
// with an optional exact Jacobian: the OdeSystem a caller of the integrator implements.
#pragma once

#include <cstddef>

#include "platform/integrator.h"
#include "platform/sparse_jacobian.h"

namespace test_support {

template <class Data>
class FunctionSystem final : public simdriver::OdeSystem {
 public:
  using Rhs = void (*)(Data& data, double t, const double* y, std::size_t ny, double* dydt);
  using JacobianValues = void (*)(Data& data, double t, const double* y, std::size_t ny,
                                  double* values);

  FunctionSystem(Rhs rhs, Data& data) : rhs_(rhs), data_(data) {}
  // With the exact Jacobian whose pattern (and LU) `jacobian` gives and `values` computes.
  FunctionSystem(Rhs rhs, Data& data, const simdriver::SparseJacobian& jacobian,
                 JacobianValues values)
      : rhs_(rhs), data_(data), jacobian_(&jacobian), values_(values) {}

  void derivatives(double t, const double* y, std::size_t ny, double* dydt) override {
    rhs_(data_, t, y, ny, dydt);
  }
  const simdriver::SparseJacobian* jacobian() const override { return jacobian_; }
  void jacobian_values(double t, const double* y, std::size_t ny, double* values) override {
    values_(data_, t, y, ny, values);
  }

 private:
  Rhs rhs_;
  Data& data_;
  const simdriver::SparseJacobian* jacobian_ = nullptr;
  JacobianValues values_ = nullptr;
};

}  // namespace test_support
