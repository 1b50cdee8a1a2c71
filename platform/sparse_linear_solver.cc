// KLU behind CVODE's linear-solver interface, with its failures sorted into recoverable
// (a singular or non-finite factorization: the step can be retried) and the rest.
#include "platform/sparse_linear_solver.h"

#include <sunlinsol/sunlinsol_klu.h>
#include <sunmatrix/sunmatrix_sparse.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "platform/sparse_lu.h"

namespace simdriver {
namespace {

// Supplies CVODE with a CSC matrix of a fixed pattern and two direct solvers for it. One wraps
// SUNDIALS' own KLU solver and replaces its setup; the other fills an empty SUNLinearSolver with
// functions that work on an LuContent. In both, setup factorizes and records a flag, positive when
// a smaller step may help, and solve then uses the factors of the last setup. The second solver
// tries the diagonal pivots first and falls back to KLU matrix by matrix, so using_klu must tell
// solve whose factors are current.
static_assert(std::is_same_v<sunindextype, std::int64_t>,
              "the pattern's indices are copied into SUNDIALS' index type unchanged");

bool all_finite(const double* values, sunindextype count) {
  for (sunindextype k = 0; k < count; ++k)
    if (!std::isfinite(values[k])) return false;
  return true;
}

// A pivot that is zero or not finite makes every solve with the factors meaningless.
bool pivots_usable(const klu_l_numeric* numeric, sunindextype n) {
  // KLU can leave no numeric object when it stops early, so null counts as unusable pivots.
  if (numeric == nullptr || numeric->Udiag == nullptr) return false;
  const auto* pivots = static_cast<const double*>(numeric->Udiag);
  for (sunindextype k = 0; k < n; ++k)
    if (pivots[k] == 0 || !std::isfinite(pivots[k])) return false;
  return true;
}

// Wraps the library's KLU setup: values are checked before it, pivots after it, and either fault
// is turned into a positive flag.
int guarded_setup(SUNLinearSolver S, SUNMatrix A) {
  auto* content = static_cast<SUNLinearSolverContent_KLU>(S->content);
  const sunindextype n = SUNSparseMatrix_Columns(A);
  // The last column start is the number of entries in use; the data array may have room for more.
  const sunindextype nnz = SM_INDEXPTRS_S(A)[n];
  if (!all_finite(SUNSparseMatrix_Data(A), nnz)) {
    // Makes the next setup run a full factorization. Otherwise KLU would refactorize with the
    // pivot order of an earlier matrix.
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
  // A flag of 0 can get here when KLU reports success but a pivot is unusable; it counts as
  // singular, so CVODE sees a failure and not success.
  content->last_flag = singular ? SUNLS_LUFACT_FAIL : flag;
  return content->last_flag;
}

// Our LU (its loops, or the same written out for the pattern), and KLU for the matrices
// whose diagonal will not do as pivots.
struct LuContent {
  // Sets up either the work array or a SparseLU, never both; later functions choose between them
  // by whether fixed is null. The FixedPatternLU is kept by pointer, so it must outlive the
  // solver.
  LuContent(const SparsityPattern& pattern, const FixedPatternLU* fixed_lu) : fixed(fixed_lu) {
    if (fixed != nullptr) {
      work.assign(fixed->work_size, 0.0);
    } else {
      lu = std::make_unique<SparseLU>(pattern);
    }
    klu_l_defaults(&common);
  }
  ~LuContent() { free_klu(); }
  LuContent(const LuContent&) = delete;
  LuContent& operator=(const LuContent&) = delete;

  void free_klu() {
    if (numeric != nullptr) klu_l_free_numeric(&numeric, &common);
    if (symbolic != nullptr) klu_l_free_symbolic(&symbolic, &common);
  }

  const FixedPatternLU* fixed = nullptr;
  std::vector<double> work;       // the fixed-pattern factors
  std::unique_ptr<SparseLU> lu;  // when there is no fixed-pattern LU
  bool using_klu = false;  // the last factorization is KLU's
  klu_l_common common{};
  klu_l_symbolic* symbolic = nullptr;
  klu_l_numeric* numeric = nullptr;
  int last_flag = 0;
};

LuContent* lu_content(SUNLinearSolver S) { return static_cast<LuContent*>(S->content); }

SUNLinearSolver_Type lu_type(SUNLinearSolver) { return SUNLINEARSOLVER_DIRECT; }
SUNLinearSolver_ID lu_id(SUNLinearSolver) { return SUNLINEARSOLVER_CUSTOM; }
int lu_initialize(SUNLinearSolver S) { return lu_content(S)->last_flag = SUNLS_SUCCESS; }

// KLU with partial pivoting on A, for when a diagonal pivot is unusable.
bool klu_factor(LuContent& c, SUNMatrix A) {
  // The old factors go first, since klu_l_factor allocates new ones. The symbolic analysis depends
  // on the pattern alone and is kept for later matrices.
  if (c.numeric != nullptr) klu_l_free_numeric(&c.numeric, &c.common);
  if (c.symbolic == nullptr) {
    c.symbolic = klu_l_analyze(SM_NP_S(A), SM_INDEXPTRS_S(A), SM_INDEXVALS_S(A), &c.common);
    if (c.symbolic == nullptr) return false;
  }
  c.numeric = klu_l_factor(SM_INDEXPTRS_S(A), SM_INDEXVALS_S(A), SM_DATA_S(A), c.symbolic,
                           &c.common);
  return pivots_usable(c.numeric, SM_NP_S(A));
}

// Non-finite values are turned away before any factorization. The diagonal LU then tries the
// matrix, and KLU is called on its refusal; only when both fail is the matrix reported as
// singular, with a positive flag.
int lu_setup(SUNLinearSolver S, SUNMatrix A) {
  LuContent* c = lu_content(S);
  const sunindextype nnz = SM_INDEXPTRS_S(A)[SM_NP_S(A)];
  const double* values = SUNSparseMatrix_Data(A);
  if (!all_finite(values, nnz)) return c->last_flag = SUNLS_PACKAGE_FAIL_REC;
  c->using_klu = c->fixed != nullptr ? !c->fixed->factor(values, c->work.data())
                                     : !c->lu->factor(values);
  if (c->using_klu && !klu_factor(*c, A)) return c->last_flag = SUNLS_LUFACT_FAIL;
  return c->last_flag = SUNLS_SUCCESS;
}

// Both LUs and KLU overwrite the right-hand side with the solution, so b is copied to x first,
// unless the two share one array. The tolerance has no use in a direct solve.
int lu_solve(SUNLinearSolver S, SUNMatrix A, N_Vector x, N_Vector b, sunrealtype) {
  LuContent* c = lu_content(S);
  double* xd = N_VGetArrayPointer(x);
  const double* bd = N_VGetArrayPointer(b);
  if (xd != bd) std::copy(bd, bd + N_VGetLength(b), xd);
  if (!c->using_klu) {
    if (c->fixed != nullptr) {
      c->fixed->solve(xd, c->work.data());
    } else {
      c->lu->solve(xd);
    }
  } else if (klu_l_solve(c->symbolic, c->numeric, SM_NP_S(A), 1, xd, &c->common) == 0) {
    // klu_l_solve returns 0 on failure, the reverse of the SUNDIALS convention.
    return c->last_flag = SUNLS_PACKAGE_FAIL_REC;
  }
  return c->last_flag = SUNLS_SUCCESS;
}

sunindextype lu_last_flag(SUNLinearSolver S) { return lu_content(S)->last_flag; }

int lu_space(SUNLinearSolver S, long* real_words, long* int_words) {
  const LuContent* c = lu_content(S);
  if (c->fixed != nullptr) {
    *real_words = static_cast<long>(c->work.size());
    *int_words = 0;  // its indices are in its code
  } else {
    *real_words = static_cast<long>(c->lu->factor_nonzeros());
    *int_words = static_cast<long>(c->lu->factor_nonzeros());
  }
  return SUNLS_SUCCESS;
}

int lu_free(SUNLinearSolver S) {
  if (S == nullptr) return SUNLS_SUCCESS;
  delete lu_content(S);
  // SUNLinSolFreeEmpty frees the shell and its function table but not the content, so the content
  // is deleted before it.
  S->content = nullptr;
  SUNLinSolFreeEmpty(S);
  return SUNLS_SUCCESS;
}

}  // namespace

SUNLinearSolver make_sparse_lu_solver(const SparsityPattern& pattern, SUNContext context,
                                      const FixedPatternLU* fixed) {
  SUNLinearSolver S = SUNLinSolNewEmpty(context);
  if (S == nullptr) return nullptr;
  try {
    S->content = new LuContent(pattern, fixed);
  } catch (const std::bad_alloc&) {
    // The callers are told of failure by nullptr, so running out of memory does not leave as an
    // exception, and the empty shell is not leaked.
    SUNLinSolFreeEmpty(S);
    return nullptr;
  }
  S->ops->gettype = lu_type;
  S->ops->getid = lu_id;
  S->ops->initialize = lu_initialize;
  S->ops->setup = lu_setup;
  S->ops->solve = lu_solve;
  S->ops->lastflag = lu_last_flag;
  S->ops->space = lu_space;
  S->ops->free = lu_free;
  return S;
}

SUNMatrix make_sparse_matrix(const SparsityPattern& pattern, SUNContext context) {
  const auto n = static_cast<sunindextype>(pattern.n);
  const auto nnz = static_cast<sunindextype>(pattern.nonzeros());
  // An empty pattern has no entries; room for one is still requested.
  SUNMatrix A = SUNSparseMatrix(n, n, std::max<sunindextype>(nnz, 1), CSC_MAT, context);
  if (A == nullptr) return nullptr;
  std::copy(pattern.column_starts.begin(), pattern.column_starts.end(), SM_INDEXPTRS_S(A));
  std::copy(pattern.row_indices.begin(), pattern.row_indices.end(), SM_INDEXVALS_S(A));
  std::fill(SM_DATA_S(A), SM_DATA_S(A) + SM_NNZ_S(A), 0.0);
  return A;
}

SUNLinearSolver make_klu_solver(N_Vector y, SUNMatrix A, SUNContext context) {
  SUNLinearSolver S = SUNLinSol_KLU(y, A, context);
  if (S == nullptr) return nullptr;
  // Only the function table entry changes. guarded_setup calls SUNLinSolSetup_KLU by name, so it
  // does not call itself.
  S->ops->setup = guarded_setup;
  return S;
}

}  // namespace simdriver
