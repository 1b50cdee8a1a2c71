// The sparse direct linear solvers of the Newton iteration, on a compressed-sparse-column
// matrix of a fixed pattern: our own LU with diagonal pivots, or KLU. Both report a singular
// or non-finite factorization as recoverable, so that CVODE cuts the step instead of giving up.
#pragma once

#include <sundials/sundials_context.h>
#include <sundials/sundials_linearsolver.h>
#include <sundials/sundials_matrix.h>
#include <sundials/sundials_nvector.h>

#include "platform/sparse_jacobian.h"

namespace simdriver {

// An n x n CSC matrix holding `pattern`, values 0; nullptr when it cannot be made.
SUNMatrix make_sparse_matrix(const SparsityPattern& pattern, SUNContext context);

// Our LU (platform/sparse_lu.h) on A, a matrix from make_sparse_matrix(pattern), with the
// pivots on the diagonal, where I - gamma J has them large; a matrix whose diagonal will not
// do is factorized by KLU with partial pivoting instead. Its setup returns a positive
// (recoverable) flag when the matrix holds a value that is not finite or KLU too meets a
// zero or non-finite pivot. With `fixed` (written for `pattern`), its functions factorize
// and solve in place of our LU's loops, with the same arithmetic.
SUNLinearSolver make_sparse_lu_solver(const SparsityPattern& pattern, SUNContext context,
                                      const FixedPatternLU* fixed = nullptr);

// KLU on A (from make_sparse_matrix) and the serial vector y; nullptr when it cannot be made.
// Its setup returns a positive (recoverable) flag when the matrix holds a value that is not
// finite, or when the factorization meets a zero or non-finite pivot; the next setup then
// factorizes afresh, choosing its pivots again.
SUNLinearSolver make_klu_solver(N_Vector y, SUNMatrix A, SUNContext context);

}  // namespace simdriver
