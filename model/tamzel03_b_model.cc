// The built-in model as pure functions: derivatives, outputs, and their derivatives in the
// states, the parameters and the light, each from the one set of equation lines.
#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "model/dual.h"
#include "model/equations.h"
#include "model/jacobian.h"
#include "model/layout.h"
#include "model/model.h"
#include "model/output_values.h"
#include "model/tamzel03_b_lu.h"

namespace simdriver::model {
namespace {

// Directions carried per evaluation of the derivatives in the parameters. Parameters that
// no equation shares are carried by one direction: the model's fall into 29 groups (one
// equation has 29 parameters), so one evaluation gives them all.
constexpr int kParameterDirections = 32;
using ParameterDual = Dual<kParameterDirections>;

// Which equations each parameter enters, and the parameters grouped so that no equation
// has two of one group.
struct ParameterPlan {
  std::vector<std::vector<std::size_t>> rows;  // per parameter, ascending
  std::vector<std::size_t> pass, direction;    // per parameter
  std::size_t passes = 0;
};

ParameterPlan make_parameter_plan() {
  using D = Dependence<kNumParameters>;
  std::vector<D> y(kNumStates), P(kNumParameters), dydt(kNumStates);
  for (std::size_t k = 0; k < kNumParameters; ++k) P[k].on.set(k);
  equations<D, D, double>(y.data(), P.data(), 0.0, dydt.data());
  ParameterPlan plan;
  plan.rows.resize(kNumParameters);
  std::vector<std::vector<std::size_t>> by_row(kNumStates);
  for (std::size_t i = 0; i < kNumStates; ++i)
    for (std::size_t k = 0; k < kNumParameters; ++k)
      if (dydt[i].on.test(k)) {
        plan.rows[k].push_back(i);
        by_row[i].push_back(k);
      }
  // Greedy colouring in parameter order: the first colour no equation of k has taken.
  std::vector<std::size_t> colour(kNumParameters, 0);
  std::size_t colours = 0;
  for (std::size_t k = 0; k < kNumParameters; ++k) {
    std::vector<bool> taken(colours + 1, false);
    for (const std::size_t i : plan.rows[k])
      for (const std::size_t other : by_row[i])
        if (other < k) taken[colour[other]] = true;
    std::size_t c = 0;
    while (taken[c]) ++c;
    colour[k] = c;
    colours = std::max(colours, c + 1);
  }
  plan.passes = (colours + kParameterDirections - 1) / kParameterDirections;
  for (std::size_t k = 0; k < kNumParameters; ++k) {
    plan.pass.push_back(colour[k] / kParameterDirections);
    plan.direction.push_back(colour[k] % kParameterDirections);
  }
  return plan;
}

const ParameterPlan& parameter_plan() {
  static const ParameterPlan plan = make_parameter_plan();
  return plan;
}

class Tamzel03b final : public Model {
 public:
  std::size_t num_states() const override { return kNumStates; }
  std::size_t num_parameters() const override { return kNumParameters; }
  std::size_t num_outputs() const override { return kNumOutputs; }

  void derivatives(const double* y, const double* P, double light, double* dydt) const override {
    equations<double>(y, P, light, dydt);
  }

  void outputs(const double* y, const double* P, double light, double* out) const override {
    const double C = free_C(y, P);
    output_values<double>(y, P, light, C, out);
  }

  void required_outputs(const double* y, const double* P, double light, const double* required,
                        std::size_t first, std::size_t last, double* out) const override {
    const double C = free_C(y, P);
    required_output_values<double>(y, P, light, C, required, first, last, out);
  }

  const FixedPatternLU* newton_lu() const override { return &kTamzel03bLU; }

  const SparsityPattern& jacobian_pattern() const override { return model::jacobian_pattern(); }

  void jacobian(const double* y, const double* P, double light, double* values) const override {
    jacobian_values(y, P, light, values);
  }

  void parameter_derivatives(const double* y, const double* P, double light,
                             double* dfdp) const override {
    std::fill(dfdp, dfdp + kNumStates * kNumParameters, 0.0);
    each_parameter_derivative(y, P, light, [&](std::size_t k, std::size_t i, double d) {
      dfdp[k * kNumStates + i] = d;
    });
  }

  void adjoint_parameter_derivatives(const double* y, const double* P, double light,
                                     const double* z, double* out) const override {
    std::fill(out, out + kNumParameters, 0.0);
    each_parameter_derivative(y, P, light, [&](std::size_t k, std::size_t i, double d) {
      out[k] += z[i] * d;
    });
  }

  void light_derivative(const double* y, const double* P, double light,
                        double* dfdl) const override {
    using LightDual = Dual<1>;
    std::array<LightDual, kNumStates> yd, dydt;
    for (std::size_t j = 0; j < kNumStates; ++j) yd[j] = LightDual(y[j]);
    LightDual L(light);
    L.d[0] = 1;
    equations<LightDual, double, LightDual>(yd.data(), P, L, dydt.data());
    for (std::size_t i = 0; i < kNumStates; ++i) dfdl[i] = dydt[i].d[0];
  }

 private:
  // Calls use(k, i, df_i/dP_k) for every entry of df/dP that the equations can make nonzero,
  // in parameter order and, per parameter, in row order. The states carry no derivatives in P,
  // so they stay plain numbers.
  template <class Use>
  static void each_parameter_derivative(const double* y, const double* P, double light, Use&& use) {
    const ParameterPlan& plan = parameter_plan();
    // On the heap: some threads have small stacks, and this is no inner loop.
    std::vector<ParameterDual> Pd, dydt(kNumStates);
    Pd.reserve(kNumParameters);
    for (std::size_t k = 0; k < kNumParameters; ++k) Pd.emplace_back(P[k]);
    for (std::size_t pass = 0; pass < plan.passes; ++pass) {
      for (std::size_t k = 0; k < kNumParameters; ++k)
        if (plan.pass[k] == pass) Pd[k].d[plan.direction[k]] = 1;
      equations<double, ParameterDual, double>(y, Pd.data(), light, dydt.data());
      for (std::size_t k = 0; k < kNumParameters; ++k) {
        if (plan.pass[k] != pass) continue;
        for (const std::size_t i : plan.rows[k]) use(k, i, dydt[i].d[plan.direction[k]]);
        Pd[k].d[plan.direction[k]] = 0;
      }
    }
  }
};

}  // namespace

const Model& tamzel03_b_model() {
  static const Tamzel03b model;
  return model;
}

}  // namespace simdriver::model
