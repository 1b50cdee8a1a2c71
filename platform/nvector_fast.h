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

}  // namespace simdriver
