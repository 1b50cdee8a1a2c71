// Every output of the model at one point, as a pure function of the states, the parameters
// in force and the light: the same table the run's output block is made from.
#pragma once

#include <cmath>
#include <cstddef>

#include "model/layout.h"
#include "model/output_table.h"

namespace simdriver::model {

// out (251) at the states y (83), the parameters in force P (238), the light level FORCE
// and the free cytoplasmic C that the equations computed there (equations' return value).
// Output k is out[k - 1]; each entry is what the output block stores for it, bit for bit.
template <class T, class TP = double, class TL = double>
void output_values(const T* y, const TP* P, TL FORCE, const T& C, T* out) {
  using std::pow;
  SIMDRIVER_BIND_TYPED_NAMES(T, TP, y, P)
  for (std::size_t i = 0; i < kNumStateOutputs; ++i) out[i] = y[i];
#define SIMDRIVER_OUTPUT_VALUE(k, name, expression) out[(k) - 1] = (expression);
  SIMDRIVER_RATE_OUTPUT_TABLE(SIMDRIVER_OUTPUT_VALUE)
#undef SIMDRIVER_OUTPUT_VALUE
}

// The same outputs, only those k in [first, last] whose flag required[k - 1] is not 0, each
// tested and computed in ascending order; every other entry of out is left as it is.
template <class T, class TP = double, class TL = double>
void required_output_values(const T* y, const TP* P, TL FORCE, const T& C, const double* required,
                            std::size_t first, std::size_t last, T* out) {
  using std::pow;
  SIMDRIVER_BIND_TYPED_NAMES(T, TP, y, P)
  for (std::size_t i = first - 1; i < kNumStateOutputs && i < last; ++i)
    if (required[i] != 0) out[i] = y[i];
#define SIMDRIVER_REQUIRED_OUTPUT(k, name, expression) \
  if (required[(k) - 1] != 0 && (k) >= first && (k) <= last) out[(k) - 1] = (expression);
  SIMDRIVER_RATE_OUTPUT_TABLE(SIMDRIVER_REQUIRED_OUTPUT)
#undef SIMDRIVER_REQUIRED_OUTPUT
}

}  // namespace simdriver::model
