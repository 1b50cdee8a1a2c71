// The stiff integrator and its option set: a variable-order BDF method (CVODE) that
// reports every accepted step to an output function the caller implements.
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

// The right-hand side dy/dt = f(t, y) as the integrator evaluates it for itself: predictors,
// Newton iterations, difference quotients, at times and states of its choosing.
class OdeSystem {
 public:
  virtual ~OdeSystem() = default;
  // dydt (ny doubles) = f(t, y).
  virtual void derivatives(double t, const double* y, std::size_t ny, double* dydt) = 0;
  // The exact Jacobian's pattern and written-out LU, or nullptr for dense difference quotients.
  virtual const SparseJacobian* jacobian() const { return nullptr; }
  // values[k] = df(row_indices[k]) / dy(column of entry k) at (t, y), in the pattern's order;
  // called only when jacobian() gives one.
  virtual void jacobian_values(double t, const double* y, std::size_t ny, double* values);
};

// What the integrator reports its progress to, as an optimiser reports each iteration to a
// callback: called with flag "init" once before the first step, "" after every accepted step
// with that step's (t, y), "done" once at the end. Returns 0 to go on; any other value ends
// the integration there as a failure (after the "done" call).
class OutputFunction {
 public:
  virtual ~OutputFunction() = default;
  virtual int output(double t, const double* y, std::size_t ny, std::string_view flag) = 0;
};

// How the integrator works inside. Every choice gives a solution within the tolerances;
// only the cost differs, except for the norms, which decide what "within" means.
struct IntegratorTuning {
  // Our own vector kernels in place of the library's serial ones (bit-identical results).
  bool fast_vectors = true;
  // Dense difference quotients even when an exact Jacobian is given.
  bool dense_difference_quotients = false;
  // The sparse direct solver used with an exact Jacobian.
  enum class SparseSolver { kOurLU, kKLU };
  SparseSolver sparse_solver = SparseSolver::kOurLU;

  // The norm of every weighted vector CVODE measures: the local error estimate, the Newton
  // corrections, the order-change estimates and the first step. kMax (the largest weighted
  // component) holds each state to its own tolerance, RelTol |y_i| + AbsTol; kRms, the
  // library's root mean square, lets one state of n carry up to sqrt(n) times its own.
  enum class Norm { kMax, kRms };
  Norm norm = Norm::kMax;
  // The Newton convergence test alone in the root mean square, the error test staying in
  // `norm` (measured: more steps, as the corrections then converge less far).
  bool rms_newton_test = false;

  // CVODE's step and order control, each 0 for the library's default: the highest BDF
  // order (5), the Newton convergence coefficient (0.1), the largest step growth after an
  // error-test failure (0.2) and the relative change of gamma that triggers a new Newton
  // matrix (0.3).
  int max_order = kDefaultMaxOrder;
  double nonlinear_convergence_coefficient = kDefaultNonlinearConvergenceCoefficient;
  double eta_max_error_fail = kDefaultEtaMaxErrorFail;
  double delta_gamma_max_setup = kDefaultDeltaGammaMaxSetup;
  // With an exact Jacobian: at most this many steps between linear-solver setups and
  // between Jacobian evaluations (CVodeSetLSetupFrequency, CVodeSetJacEvalFrequency);
  // 0 keeps the library's defaults (20 and 51). The dense path always keeps the defaults.
  long setup_frequency = kDefaultSetupFrequency;
  long jacobian_frequency = kDefaultJacobianFrequency;

  // Keep the state of every recorded step in OdeSolution::results; a caller that reads
  // only the times (and what the output function records) saves that memory.
  bool keep_states = true;

  // Chosen by measurement on the shipped examples and 1000-day light/dark runs
  // (bench/integration_bench.cc, BM_Tuning): the cheapest settings that keep every
  // accuracy figure of bench/accuracy.
  static constexpr int kDefaultMaxOrder = 3;
  // Below this relative tolerance the full BDF order pays: at 1e-6 and 1e-8 order 5 takes
  // about half the time of order 3 on the shipped examples, for the same figures.
  static constexpr double kLowOrderTolerance = 1e-3;
  static constexpr double kDefaultNonlinearConvergenceCoefficient = 0.005;
  static constexpr double kDefaultEtaMaxErrorFail = 0.5;
  static constexpr double kDefaultDeltaGammaMaxSetup = 1.0;
  static constexpr long kDefaultSetupFrequency = 1000;
  static constexpr long kDefaultJacobianFrequency = 1000;
};

// The tuning measured best for a relative tolerance: the defaults above, with the full BDF
// order below kLowOrderTolerance.
IntegratorTuning tuning_for(double rel_tol);

// The option set: the options of the run, then how to integrate.
struct OdeOptions {
  OutputFunction* OutputFcn = nullptr;
  double MaxStep = 0;  // 0: no limit
  double RelTol = 1e-3;
  double AbsTol = 1e-6;
  IntegratorTuning Tuning;
};

struct OdeSolution {
  std::vector<double> time;     // the accepted steps' end times
  std::vector<double> results;  // row-major, time.size() rows of ny states (if kept)
  std::size_t ny = 0;
  bool failed = false;     // the integrator could not reach the end of the span
  double t_reached = 0.0;  // last time reached
  std::string reason;      // why it failed
  bool out_of_memory = false;  // it failed because the solution could not grow
  long steps = 0;
  long rhs_evals = 0;
  long jacobian_evals = 0;  // exact or by difference quotients
  long setups = 0;          // linear-solver setups (factorizations)
  long error_test_failures = 0;
  long convergence_failures = 0;  // Newton iterations that did not converge
  // Work vectors the library had to allocate itself, past the ones reserved up front
  // (0 unless a library version clones more than measured).
  long vectors_beyond_reserve = 0;
};

// ode15s, the name the program's stiff solver has always had: integrates dy/dt = f(t, y)
// over tspan from y0 with BDF and Newton iteration, one output call per accepted step, the
// last step ending exactly at tspan[1]. With an exact Jacobian (f.jacobian()) the Newton
// systems are solved by a sparse direct solver on it, else by a dense one on difference
// quotients; the Jacobian's pattern must have as many rows as the state has elements, and
// its written-out LU, if any, must have been written for that pattern.
// When the integrator cannot go on it makes the "done" call and returns with
// `failed` set; so it does when the solution cannot grow (out_of_memory), past a step
// limit, and when the mean step over the last 100 000 steps falls below 1e-9 of the span.
// An Error thrown by the right-hand side or the output function propagates unchanged
// (no "done" call). The work vectors are allocated up front: when they cannot be, ode15s
// throws std::bad_alloc before any output call.
OdeSolution ode15s(OdeSystem& f, std::array<double, 2> tspan, std::span<const double> y0,
                   const OdeOptions& options);

}  // namespace simdriver
