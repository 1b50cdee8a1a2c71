// Our own operations for the integrator's serial state vectors, compiled with the
// program's flags: the same arithmetic in the same order as the library's serial vector,
// so results are bit-identical, only faster.
#pragma once

#include <sundials/sundials_nvector.h>

namespace simdriver {

// Puts our operations into v's table. v must be a serial vector; every clone made from it
// afterwards (CVODE's work vectors) inherits them. The fused and vector-array operations
// stay off, as on a new serial vector, so CVODE takes the same paths.
void use_fast_vector_ops(N_Vector v);

// The largest weighted component, max_i |x_i w_i|; NaN when any component is NaN, so that
// a test against it fails as it would against the root mean square.
double weighted_max_norm(N_Vector x, N_Vector w);

// Makes v's weighted root-mean-square norm the weighted max norm instead, for v and every
// clone made from it afterwards: CVODE's tests then hold each component to its own
// tolerance. Works on our operations and on the library's serial ones alike.
void use_weighted_max_norm(N_Vector v);

}  // namespace simdriver
