// KLU behind CVODE's linear-solver interface, with its failures sorted into recoverable
// (a singular or non-finite factorization: the step can be retried) and the rest.
#include "platform/sparse_linear_solver.h"

#include <sunlinsol/sunlinsol_klu.h>
#include <sunmatrix/sunmatrix_sparse.h>

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace simdriver {
namespace {

static_assert(std::is_same_v<sunindextype, std::int64_t>,
              "the pattern's indices are copied into SUNDIALS' index type unchanged");

bool all_finite(const double* values, sunindextype count) {
  for (sunindextype k = 0; k < count; ++k)
    if (!std::isfinite(values[k])) return false;
  return true;
}

// A pivot that is zero or not finite makes every solve with the factors meaningless.
bool pivots_usable(const sun_klu_numeric* numeric, sunindextype n) {
  if (numeric == nullptr || numeric->Udiag == nullptr) return false;
  const auto* pivots = static_cast<const double*>(numeric->Udiag);
  for (sunindextype k = 0; k < n; ++k)
    if (pivots[k] == 0 || !std::isfinite(pivots[k])) return false;
  return true;
}

int guarded_setup(SUNLinearSolver S, SUNMatrix A) {
  auto* content = static_cast<SUNLinearSolverContent_KLU>(S->content);
  const sunindextype n = SUNSparseMatrix_Columns(A);
  const sunindextype nnz = SM_INDEXPTRS_S(A)[n];
  if (!all_finite(SUNSparseMatrix_Data(A), nnz)) {
    content->first_factorize = 1;
    content->last_flag = SUNLS_PACKAGE_FAIL_REC;
    return content->last_flag;
  }
  const int flag = SUNLinSolSetup_KLU(S, A);
  if (flag == SUNLS_SUCCESS && pivots_usable(content->numeric, n)) return flag;
  // A singular matrix stops KLU with status KLU_SINGULAR (its first factorization then
  // reports an unrecoverable failure); other negative flags are real failures.
  const bool singular = flag >= 0 || content->common.status == KLU_SINGULAR;
  content->first_factorize = 1;
  content->last_flag = singular ? SUNLS_LUFACT_FAIL : flag;
  return content->last_flag;
}

}  // namespace

SUNMatrix make_sparse_matrix(const SparsityPattern& pattern, SUNContext context) {
  const auto n = static_cast<sunindextype>(pattern.n);
  const auto nnz = static_cast<sunindextype>(pattern.nonzeros());
  SUNMatrix A = SUNSparseMatrix(n, n, std::max<sunindextype>(nnz, 1), CSC_MAT, context);
  if (A == nullptr) return nullptr;
  std::copy(pattern.column_starts.begin(), pattern.column_starts.end(), SM_INDEXPTRS_S(A));
  std::copy(pattern.row_indices.begin(), pattern.row_indices.end(), SM_INDEXVALS_S(A));
  std::fill(SM_DATA_S(A), SM_DATA_S(A) + SM_NNZ_S(A), 0.0);
  return A;
}

SUNLinearSolver make_sparse_linear_solver(N_Vector y, SUNMatrix A, SUNContext context) {
  SUNLinearSolver S = SUNLinSol_KLU(y, A, context);
  if (S == nullptr) return nullptr;
  S->ops->setup = guarded_setup;
  return S;
}

}  // namespace simdriver
