// The stiff integrator and its option set: a variable-order BDF method (CVODE) that
// reports every accepted step to an output function.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime.h"
#include "platform/sparse_jacobian.h"

namespace simdriver {

// Output function: called with flag "init" once before the first step, "" after
// every accepted step and "done" once at the end. Returns 0 to go on; any other
// value ends the integration there as a failure (after the "done" call).
struct OutputFunction {
  std::string label;  // the name the handle bears
  int (*fn)(void* ctx, double t, const double* y, std::size_t ny, std::string_view flag) = nullptr;
  void* ctx = nullptr;
};

// How the integrator works inside. Every choice gives a solution within the tolerances;
// only the cost differs.
struct IntegratorTuning {
  // Our own vector kernels in place of the library's serial ones (bit-identical results).
  bool fast_vectors = true;
  // Dense difference quotients even when an exact Jacobian is given.
  bool dense_difference_quotients = false;
  // The sparse direct solver used with an exact Jacobian.
  enum class SparseSolver { kOurLU, kKLU };
  SparseSolver sparse_solver = SparseSolver::kOurLU;
  // With an exact Jacobian: at most this many steps between linear-solver setups and
  // between Jacobian evaluations (CVodeSetLSetupFrequency, CVodeSetJacEvalFrequency);
  // 0 keeps the library's defaults (20 and 51). The dense path always keeps the defaults.
  // The setup count is high enough that the Newton matrix is refreshed only when CVODE's
  // own tests ask (the step coefficient moved by more than 30 %, or an iteration failed);
  // the exact Jacobian changes slowly along the solution, so refreshing it every 200 steps
  // at the most is plenty. Measured on the shipped examples and a 1000-day run.
  long setup_frequency = kDefaultSetupFrequency;
  long jacobian_frequency = kDefaultJacobianFrequency;

  // Keep the state of every recorded step in OdeSolution::results; a caller that reads
  // only the times (and what the output function records) saves that memory.
  bool keep_states = true;

  static constexpr long kDefaultSetupFrequency = 1000;
  static constexpr long kDefaultJacobianFrequency = 200;
};

// The option set: the five options of the run, then what the caller knows of the
// right-hand side and how to integrate it.
struct OdeOptions {
  OutputFunction OutputFcn;
  double Refine = 1;  // any value acts as 1: one output point per accepted step
  double MaxStep = 0;  // 0: no limit
  double RelTol = 1e-3;
  double AbsTol = 1e-6;
  // The exact Jacobian of the right-hand side; without it (nullptr), dense difference
  // quotients. Its pattern must have as many rows as the state has elements, and its
  // written-out LU, if any, must have been written for that pattern.
  const SparseJacobian* Jacobian = nullptr;
  IntegratorTuning Tuning;
};

struct OdeSolution {
  std::vector<double> time;     // the accepted steps' end times
  std::vector<double> results;  // row-major, time.size() rows of ny states (if kept)
  std::size_t ny = 0;
  bool failed = false;     // the integrator could not reach the end of the span
  double t_reached = 0.0;  // last time reached
  std::string reason;      // why it failed
  long steps = 0;
  long rhs_evals = 0;
  long jacobian_evals = 0;  // exact or by difference quotients
  long setups = 0;          // linear-solver setups (factorizations)
};

// Integrates dy/dt = rhs(t, y) over tspan from y0 with BDF and Newton iteration, one
// output call per accepted step, the last step ending exactly at tspan[1]. With
// options.Jacobian the Newton systems are solved by a sparse direct solver on the exact
// Jacobian, else by a dense one on difference quotients.
// When the integrator cannot go on it makes the "done" call and returns with
// `failed` set; an Error thrown by the right-hand side or the output function
// propagates unchanged (no "done" call).
OdeSolution ode15s(RhsFn rhs, RunState& state, std::array<double, 2> tspan,
                   std::span<const double> y0, const OdeOptions& options);

}  // namespace simdriver
