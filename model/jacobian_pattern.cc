// The structural pattern of the model's Jacobian, found by running the equations on
// dependence sets. Apart from the rest of the Jacobian so that a build-time generator that
// writes code into the model library can be built without that library.
#include <cstddef>
#include <vector>

#include "model/dual.h"
#include "model/equations.h"
#include "model/jacobian.h"
#include "model/layout.h"

namespace simdriver::model {
namespace {

SparsityPattern find_pattern() {
  using D = Dependence<kNumStates>;
  std::vector<D> y(kNumStates), dydt(kNumStates);
  for (std::size_t j = 0; j < kNumStates; ++j) y[j].on.set(j);
  // Parameters and light are plain doubles: they add no dependence whatever their values.
  const std::vector<double> P(kNumParameters, 0.0);
  equations<D>(y.data(), P.data(), 0.0, dydt.data());
  std::vector<std::vector<std::size_t>> rows(kNumStates);
  for (std::size_t i = 0; i < kNumStates; ++i)
    for (std::size_t j = 0; j < kNumStates; ++j)
      if (dydt[i].on.test(j)) rows[i].push_back(j);
  return pattern_from_rows(rows);
}

}  // namespace

const SparsityPattern& jacobian_pattern() {
  static const SparsityPattern p = find_pattern();
  return p;
}

}  // namespace simdriver::model
