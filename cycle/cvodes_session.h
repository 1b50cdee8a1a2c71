// The CVODES objects of one integration of the engine, freed however it ends, with the error
// capture and the Newton matrix I - gamma J on a fixed pattern that its passes share.
#pragma once

#include <cvodes/cvodes.h>
#include <sundials/sundials_context.h>
#include <sundials/sundials_linearsolver.h>
#include <sundials/sundials_matrix.h>
#include <sundials/sundials_nvector.h>

#include <array>
#include <cstddef>
#include <exception>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/cvodes_errors.h"
#include "platform/sparse_jacobian.h"

namespace simdriver::cycle {

struct System;

class CvodesSession {
 public:
  // A BDF integrator for n states (values y0) whose vectors are our fast ones with the weighted
  // max norm; `pattern` is the Newton matrix's.
  CvodesSession(std::size_t n, const double* y0, const SparsityPattern& pattern);
  ~CvodesSession();
  CvodesSession(const CvodesSession&) = delete;
  CvodesSession& operator=(const CvodesSession&) = delete;

  void* mem() const { return mem_; }
  N_Vector y() const { return y_; }
  double* y_data() const;
  // A serial vector of length m with the same operations, owned by the session.
  N_Vector vector(std::size_t m);
  // m clones of y, owned by the session.
  N_Vector* vectors(int m);
  // Attaches the sparse direct solver on the pattern given (after CVodeInit), with `lu`'s
  // written-out factorization where there is one for that pattern.
  void attach_linear_solver(CVLsLinSysFn linear_system, const FixedPatternLU* lu = nullptr);

  // Stops with an Error naming `call` when a set-up call failed.
  void check(int flag, const char* call) const;
  // One step towards `end` in one-step mode, after the stop signal's check: an error a
  // callback parked in `error` is rethrown; a failed step is an Error naming `what` and where,
  // except for the flags in `tolerated`, which are returned as the others are.
  int step(const System& system, double end, double& t, std::exception_ptr& error,
           const char* what, std::initializer_list<int> tolerated = {});

 private:
  SUNContext context_ = nullptr;
  N_Vector y_ = nullptr;
  std::vector<N_Vector> owned_;
  std::vector<std::pair<N_Vector*, int>> arrays_;
  SUNMatrix matrix_ = nullptr;
  SUNLinearSolver solver_ = nullptr;
  const SparsityPattern& pattern_;
  void* mem_ = nullptr;
  CvodesErrorCapture capture_;
};

// Where each diagonal entry lies among the pattern's values.
std::vector<std::size_t> diagonal_positions(const SparsityPattern& pattern);

// A = I - gamma J in A's own (sparse, pattern-ordered) storage; false when a value is not finite.
bool fill_newton_matrix(SUNMatrix A, const std::vector<double>& J,
                        const std::vector<std::size_t>& diagonal, double gamma);

// Runs f, parking any exception in `error` (it must not unwind through CVODES's C frames):
// 0 when f returned true, 1 (recoverable) when false, -1 when it threw.
template <class F>
int guarded(std::exception_ptr& error, F&& f) {
  try {
    return f() ? 0 : 1;
  } catch (...) {
    error = std::current_exception();
    return -1;
  }
}

}  // namespace simdriver::cycle
