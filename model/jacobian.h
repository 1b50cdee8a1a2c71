// The exact Jacobian of the model's 83 derivatives with respect to its states, computed
// from the same equation lines with dual numbers, never from a second copy of them.
#pragma once

#include <cstddef>

#include "platform/sparse_jacobian.h"

namespace simdriver::model {

// The structural pattern of d(dydt)/dy, found by running the equations on dependence
// sets: an entry is in it when its derivative can be nonzero for some state and parameters.
const SparsityPattern& jacobian_pattern();

// The pattern's columns grouped for forward-mode evaluation.
const ColumnColouring& jacobian_colouring();

// values (in pattern order) of d(dydt)/dy at the states y (83), the parameters in force
// P (238) and the light level FORCE.
void jacobian_values(const double* y, const double* P, double FORCE, double* values);

}  // namespace simdriver::model
