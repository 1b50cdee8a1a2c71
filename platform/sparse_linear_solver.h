// The sparse direct linear solver of the Newton iteration: CVODE's KLU solver on a
// compressed-sparse-column matrix of a fixed pattern, with singular factorizations reported
// as recoverable so that CVODE cuts the step instead of giving up.
#pragma once

#include <sundials/sundials_context.h>
#include <sundials/sundials_linearsolver.h>
#include <sundials/sundials_matrix.h>
#include <sundials/sundials_nvector.h>

#include "platform/sparse_jacobian.h"

namespace simdriver {

// An n x n CSC matrix holding `pattern`, values 0; nullptr when it cannot be made.
SUNMatrix make_sparse_matrix(const SparsityPattern& pattern, SUNContext context);

// KLU on A (from make_sparse_matrix) and the serial vector y; nullptr when it cannot be made.
// Its setup returns a positive (recoverable) flag when the matrix holds a value that is not
// finite, or when the factorization meets a zero or non-finite pivot; the next setup then
// factorizes afresh, choosing its pivots again.
SUNLinearSolver make_sparse_linear_solver(N_Vector y, SUNMatrix A, SUNContext context);

}  // namespace simdriver
