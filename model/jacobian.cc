// The exact Jacobian of the model's derivatives: values by coloured forward-mode dual
// numbers over the same equations, on the pattern of jacobian_pattern.cc.
#include "model/jacobian.h"

#include <algorithm>
#include <vector>

#include "model/dual.h"
#include "model/equations.h"
#include "model/layout.h"

namespace simdriver {
namespace model {
namespace {

// Directions carried per evaluation. The model's columns fall into 39 groups (no fewer:
// 39 columns share rows pairwise), so one evaluation gives the whole Jacobian; a pattern
// needing more groups takes more evaluations.
constexpr int kDirections = 40;
using JacobianDual = Dual<kDirections>;

// Per entry of the pattern, the direction that carries it, grouped by evaluation.
struct Plan {
  std::size_t passes = 0;
  std::vector<int> direction;  // per column: its colour within its pass
  std::vector<std::size_t> pass;  // per column
};

const Plan& plan() {
  static const Plan p = [] {
    const ColumnColouring& c = jacobian_colouring();
    Plan r;
    r.passes = (c.colours + kDirections - 1) / kDirections;
    for (std::size_t j = 0; j < c.colour.size(); ++j) {
      r.pass.push_back(c.colour[j] / kDirections);
      r.direction.push_back(static_cast<int>(c.colour[j] % kDirections));
    }
    return r;
  }();
  return p;
}

}  // namespace

const ColumnColouring& jacobian_colouring() {
  static const ColumnColouring c = colour_columns(jacobian_pattern());
  return c;
}

void jacobian_values(const double* y, const double* P, double FORCE, double* values) {
  const SparsityPattern& pattern = jacobian_pattern();
  const Plan& p = plan();
  JacobianDual yd[kNumStates];
  JacobianDual dydt[kNumStates];
  for (std::size_t pass = 0; pass < p.passes; ++pass) {
    for (std::size_t j = 0; j < kNumStates; ++j) {
      yd[j] = JacobianDual(y[j]);
      if (p.pass[j] == pass) yd[j].d[p.direction[j]] = 1;
    }
    equations<JacobianDual>(yd, P, FORCE, dydt);
    for (std::size_t j = 0; j < kNumStates; ++j) {
      if (p.pass[j] != pass) continue;
      const int direction = p.direction[j];
      for (auto k = pattern.column_starts[j]; k < pattern.column_starts[j + 1]; ++k) {
        const auto i = static_cast<std::size_t>(pattern.row_indices[static_cast<std::size_t>(k)]);
        values[k] = dydt[i].d[direction];
      }
    }
  }
}

}  // namespace model
}  // namespace simdriver
