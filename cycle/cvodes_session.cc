// The engine's CVODES objects.
#include "cycle/cvodes_session.h"

#include <cvodes/cvodes_ls.h>
#include <nvector/nvector_serial.h>
#include <sunmatrix/sunmatrix_sparse.h>

#include <algorithm>
#include <cmath>

#include "cycle/system.h"
#include "platform/error.h"
#include "platform/nvector_fast.h"
#include "platform/sparse_linear_solver.h"

namespace simdriver::cycle {
// Owns the CVODES objects of one integration and turns their failures into Errors. The caller
// constructs the session, calls CVodeInit on mem(), then attach_linear_solver, then step
// repeatedly; each step leaves the new state in y_. CVODES reports its messages into capture_,
// which check and step append to what they throw. The two free functions serve the callback that
// builds the Newton matrix: one locates the diagonal once, the other refills the values for each
// gamma.
CvodesSession::CvodesSession(std::size_t n, const double* y0, const SparsityPattern& pattern)
    : pattern_(pattern) {
  if (SUNContext_Create(nullptr, &context_) != 0) throw Error("SUNContext_Create failed");
  y_ = N_VNew_Serial(static_cast<sunindextype>(n), context_);
  if (y_ == nullptr) throw Error("N_VNew_Serial failed");
  // Before CVodeInit, which clones its work vectors (and their operations) from y.
  use_fast_vector_ops(y_);
  use_weighted_max_norm(y_);
  std::copy(y0, y0 + n, N_VGetArrayPointer(y_));
  mem_ = CVodeCreate(CV_BDF, context_);
  if (mem_ == nullptr) throw Error("CVodeCreate failed");
  check(CVodeSetErrHandlerFn(mem_, capture_cvodes_error, &capture_), "CVodeSetErrHandlerFn");
}

// The integrator goes first, since it still points to the solver, matrix and vectors; the context
// goes last, since the others were created in it.
CvodesSession::~CvodesSession() {
  if (mem_ != nullptr) CVodeFree(&mem_);
  if (solver_ != nullptr) SUNLinSolFree(solver_);
  if (matrix_ != nullptr) SUNMatDestroy(matrix_);
  for (auto& [array, count] : arrays_) N_VDestroyVectorArray(array, count);
  for (N_Vector v : owned_) N_VDestroy(v);
  if (y_ != nullptr) N_VDestroy(y_);
  if (context_ != nullptr) SUNContext_Free(&context_);
}

double* CvodesSession::y_data() const { return N_VGetArrayPointer(y_); }

N_Vector CvodesSession::vector(std::size_t m) {
  N_Vector v = N_VNew_Serial(static_cast<sunindextype>(m), context_);
  if (v == nullptr) throw Error("N_VNew_Serial failed");
  // Registered before the operations are set, so the destructor frees it even if one of those
  // calls throws.
  owned_.push_back(v);
  use_fast_vector_ops(v);
  use_weighted_max_norm(v);
  return v;
}

N_Vector* CvodesSession::vectors(int m) {
  N_Vector* array = N_VCloneVectorArray(m, y_);
  if (array == nullptr) throw Error("N_VCloneVectorArray failed");
  // The count is kept because N_VDestroyVectorArray needs it.
  arrays_.emplace_back(array, m);
  return array;
}

void CvodesSession::attach_linear_solver(CVLsLinSysFn linear_system, const FixedPatternLU* lu) {
  // A factorization written for another pattern is dropped silently, and the solver is then made
  // without one.
  if (lu != nullptr && lu->fingerprint != pattern_fingerprint(pattern_)) lu = nullptr;
  matrix_ = make_sparse_matrix(pattern_, context_);
  if (matrix_ == nullptr) throw Error("SUNSparseMatrix failed");
  solver_ = make_sparse_lu_solver(pattern_, context_, lu);
  if (solver_ == nullptr) throw Error("the sparse LU failed");
  check(CVodeSetLinearSolver(mem_, solver_, matrix_), "CVodeSetLinearSolver");
  // Must follow CVodeSetLinearSolver, which creates the interface this function is stored in.
  check(CVodeSetLinSysFn(mem_, linear_system), "CVodeSetLinSysFn");
}

void CvodesSession::check(int flag, const char* call) const {
  // Positive flags are CVODES's warnings and notices, so they pass.
  if (flag >= 0) return;
  std::string reason = std::string(call) + " failed with " + cvodes_flag_name(flag);
  if (capture_.code < 0) reason += std::string(": ") + capture_.message.data();
  throw Error(reason);
}

int CvodesSession::step(const System& system, double end, double& t, std::exception_ptr& error,
                        const char* what, std::initializer_list<int> tolerated) {
  system.check_stop();
  // Cleared so that a message from an earlier call is not added to this step's failure.
  capture_.code = 0;
  const int flag = CVode(mem_, end, y_, &t, CV_ONE_STEP);
  // Comes before the flag: a callback that threw makes CVODES return a general failure code, while
  // the parked exception holds the cause.
  if (error) std::rethrow_exception(error);
  if (flag >= 0 || std::find(tolerated.begin(), tolerated.end(), flag) != tolerated.end()) return flag;
  std::string reason = cvodes_flag_name(flag);
  if (capture_.code < 0) reason += std::string(": ") + capture_.message.data();
  throw Error(std::string(what) + " failed at t = " + number_text(t) + ": " + reason);
}

std::vector<std::size_t> diagonal_positions(const SparsityPattern& pattern) {
  std::vector<std::size_t> diagonal(pattern.n);
  for (std::size_t j = 0; j < pattern.n; ++j) {
    const std::int64_t k = pattern.find(j, j);
    // The message counts from 1, the pattern from 0.
    if (k < 0) throw Error("the Jacobian's pattern lacks the diagonal entry " + std::to_string(j + 1));
    diagonal[j] = static_cast<std::size_t>(k);
  }
  return diagonal;
}

bool fill_newton_matrix(SUNMatrix A, const std::vector<double>& J,
                        const std::vector<std::size_t>& diagonal, double gamma) {
  double* a = SUNSparseMatrix_Data(A);
  bool finite = true;
  for (std::size_t k = 0; k < J.size(); ++k) {
    // J must be in the order of A's values. With gamma = 0.5, an off-diagonal 2 becomes -1 and a
    // diagonal 3 becomes -1.5, then -0.5 once the identity is added below.
    a[k] = -gamma * J[k];
    finite = finite && std::isfinite(a[k]);
  }
  for (const std::size_t k : diagonal) a[k] += 1.0;
  return finite;
}

}  // namespace simdriver::cycle
