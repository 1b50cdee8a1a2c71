// The model as pure functions of its states, its parameters and the light level: nothing
// is kept between calls and nothing is written but the caller's arrays, so one object
// serves any number of threads. Every operation comes from the one set of equations.
#pragma once

#include <cstddef>

#include "platform/sparse_jacobian.h"

namespace simdriver::model {

class Model {
 public:
  virtual ~Model() = default;

  virtual std::size_t num_states() const = 0;
  virtual std::size_t num_parameters() const = 0;
  virtual std::size_t num_outputs() const = 0;

  // dydt (num_states) = f(y; P, light), P the parameters in force (num_parameters).
  virtual void derivatives(const double* y, const double* P, double light,
                           double* dydt) const = 0;
  // Every output at (y; P, light): output k (1-based) in out[k - 1] (num_outputs).
  virtual void outputs(const double* y, const double* P, double light, double* out) const = 0;
  // The fixed pattern of df/dy (num_states square), valid for the life of the program.
  virtual const SparsityPattern& jacobian_pattern() const = 0;
  // df/dy at (y; P, light), one value per entry of the pattern, in its order.
  virtual void jacobian(const double* y, const double* P, double light,
                        double* values) const = 0;
  // df/dP at (y; P, light), dense and column by column: df_i/dP_k in
  // dfdp[k * num_states + i] (num_states * num_parameters).
  virtual void parameter_derivatives(const double* y, const double* P, double light,
                                     double* dfdp) const = 0;
  // z^T df/dP at (y; P, light): sum_i z_i df_i/dP_k in out[k] (num_parameters), z of
  // num_states; what the adjoint's quadratures need. This default sums parameter_derivatives.
  virtual void adjoint_parameter_derivatives(const double* y, const double* P, double light,
                                             const double* z, double* out) const;
  // df/dlight at (y; P, light) (num_states).
  virtual void light_derivative(const double* y, const double* P, double light,
                                double* dfdl) const = 0;

  // The outputs k (1-based) from `first` to `last` whose flag required[k - 1] is not 0, each
  // into out[k - 1] in ascending order, bit for bit what outputs() gives; every other entry of
  // out is left as it is. This default computes them all and copies those asked for.
  virtual void required_outputs(const double* y, const double* P, double light,
                                const double* required, std::size_t first, std::size_t last,
                                double* out) const;
  // The LU of the Newton matrices I - gamma df/dy written out for jacobian_pattern(), where
  // the model has one (it factorizes and solves as the general sparse LU does); else nullptr.
  virtual const FixedPatternLU* newton_lu() const { return nullptr; }
};

// The built-in model, tamzel03_b: 83 states, 238 parameters, 251 outputs.
const Model& tamzel03_b_model();

}  // namespace simdriver::model
