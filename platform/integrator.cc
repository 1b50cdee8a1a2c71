// The stiff integrator over CVODES (CVODE with sensitivities: one library serves the runs
// and the clock engine): BDF with Newton iteration and a direct linear solver (sparse on the
// exact Jacobian, or dense on difference quotients), stepped one accepted step at a time.
#include "platform/integrator.h"

#include <cvodes/cvodes.h>
#include <cvodes/cvodes_ls.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sunnonlinsol/sunnonlinsol_newton.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>
#include <sunmatrix/sunmatrix_sparse.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>

#include "platform/cvodes_errors.h"
#include "platform/error.h"
#include "platform/nvector_fast.h"
#include "platform/sparse_linear_solver.h"
#include "platform/vector_reserve.h"

namespace simdriver {
namespace {

// Every CVODE object of one call, freed in reverse order of creation however the
// call ends.
struct CvodeObjects {
  SUNContext context = nullptr;
  N_Vector y = nullptr;
  SUNMatrix matrix = nullptr;
  SUNLinearSolver solver = nullptr;
  SUNNonlinearSolver newton = nullptr;
  N_Vector newton_template = nullptr;
  void* mem = nullptr;
  // A CVodeInit that runs out of memory frees the vectors it had made but keeps their
  // addresses, and CVodeFree would free them again: such a block is leaked instead.
  bool init_failed = false;

  CvodeObjects() = default;
  CvodeObjects(const CvodeObjects&) = delete;
  CvodeObjects& operator=(const CvodeObjects&) = delete;
  ~CvodeObjects() {
    if (mem != nullptr && !init_failed) CVodeFree(&mem);
    if (newton != nullptr) SUNNonlinSolFree(newton);
    if (newton_template != nullptr) N_VDestroy(newton_template);
    if (solver != nullptr) SUNLinSolFree(solver);
    if (matrix != nullptr) SUNMatDestroy(matrix);
    if (y != nullptr) N_VDestroy(y);
    if (context != nullptr) SUNContext_Free(&context);
  }
};

// What the right-hand side adapter needs; an exception is parked here because it
// must not unwind through CVODE's C frames.
struct RhsAdapter {
  OdeSystem* system = nullptr;
  std::size_t ny = 0;
  std::exception_ptr error;
  // The exact Jacobian, its last values and where its diagonal lies among them.
  const SparseJacobian* jacobian = nullptr;
  std::vector<double> jacobian_values;
  std::vector<std::size_t> diagonal;
  bool have_jacobian = false;
};

int cvode_rhs(sunrealtype t, N_Vector y, N_Vector ydot, void* user_data) {
  auto* adapter = static_cast<RhsAdapter*>(user_data);
  try {
    adapter->system->derivatives(t, N_VGetArrayPointer(y), adapter->ny, N_VGetArrayPointer(ydot));
    return 0;
  } catch (...) {
    adapter->error = std::current_exception();
    return -1;  // unrecoverable: CVODE gives up at once
  }
}

// The Newton matrix A = I - gamma J from the exact Jacobian, evaluated afresh unless CVODE
// says the last one will do (jok). A value that is not finite is a recoverable failure: CVODE
// cuts the step and asks again.
int cvode_linear_system(sunrealtype t, N_Vector y, N_Vector /*fy*/, SUNMatrix A, booleantype jok,
                        booleantype* jcur, sunrealtype gamma, void* user_data, N_Vector /*tmp1*/,
                        N_Vector /*tmp2*/, N_Vector /*tmp3*/) {
  auto* adapter = static_cast<RhsAdapter*>(user_data);
  std::vector<double>& J = adapter->jacobian_values;
  *jcur = SUNFALSE;
  if (!jok || !adapter->have_jacobian) {
    try {
      adapter->system->jacobian_values(t, N_VGetArrayPointer(y), adapter->ny, J.data());
    } catch (...) {
      adapter->error = std::current_exception();
      return -1;
    }
    adapter->have_jacobian = true;
    *jcur = SUNTRUE;
  }
  double* a = SUNSparseMatrix_Data(A);
  const std::size_t nnz = J.size();
  bool finite = true;
  for (std::size_t k = 0; k < nnz; ++k) {
    a[k] = -gamma * J[k];
    finite = finite && std::isfinite(a[k]);
  }
  for (const std::size_t k : adapter->diagonal) a[k] += 1.0;
  if (!finite) {
    adapter->have_jacobian = false;
    return 1;
  }
  return 0;
}

// Where each diagonal entry lies in the pattern; the pattern must fit the state.
std::vector<std::size_t> diagonal_positions(const SparsityPattern& pattern, std::size_t ny) {
  if (pattern.n != ny || pattern.column_starts.size() != ny + 1 ||
      static_cast<std::size_t>(pattern.column_starts.back()) != pattern.row_indices.size()) {
    throw Error("ode15s: the Jacobian's pattern is " + std::to_string(pattern.n) + " x " +
                std::to_string(pattern.n) + "; the state has " + std::to_string(ny) +
                " elements");
  }
  std::vector<std::size_t> diagonal(ny);
  for (std::size_t j = 0; j < ny; ++j) {
    const std::int64_t k = pattern.find(j, j);
    if (k < 0) {
      throw Error("ode15s: the Jacobian's pattern lacks the diagonal entry " +
                  std::to_string(j + 1));
    }
    diagonal[j] = static_cast<std::size_t>(k);
  }
  return diagonal;
}

// A written-out LU is bound to the pattern it was written for: on any other it would read
// and write the wrong entries.
void check_fixed_lu(const FixedPatternLU* lu, const SparsityPattern& pattern) {
  if (lu == nullptr) return;
  if (lu->factor == nullptr || lu->solve == nullptr)
    throw Error("ode15s: the Jacobian's fixed-pattern LU lacks its factor or solve function");
  const std::uint64_t fingerprint = pattern_fingerprint(pattern);
  if (lu->fingerprint != fingerprint) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "ode15s: the Jacobian's fixed-pattern LU was written for the pattern "
                  "%016llx, not for this one (%016llx)",
                  static_cast<unsigned long long>(lu->fingerprint),
                  static_cast<unsigned long long>(fingerprint));
    throw Error(text);
  }
}

// Stops with the reason when a set-up call of CVODE fails.
void check_setup(int flag, const char* call, const CvodesErrorCapture& capture) {
  if (flag >= 0) return;
  std::string reason = std::string("ode15s: ") + call + " failed with " + cvodes_flag_name(flag);
  if (capture.code < 0) reason += std::string(": ") + capture.message.data();
  throw Error(reason);
}

// One-step mode never trips CVODE's own per-call step limit, so the loop bounds the
// total: generous enough for any sane run, finite for one whose step size collapses.
long step_limit(double t0, double tf, double max_step) {
  constexpr double kFixedLimit = 10'000'000.0;
  double limit = kFixedLimit;
  if (max_step > 0) limit = 500.0 * std::ceil((tf - t0) / max_step) + 100'000.0;
  return static_cast<long>(std::min(limit, 1e15));
}

// A run whose steps have shrunk so far that it would not end in any sensible time, though
// still above the rounding level of t and within the step limit: the mean step over the
// last kRunawayWindow steps below kRunawayFraction of the time span.
constexpr std::size_t kRunawayWindow = 100'000;
constexpr double kRunawayFraction = 1e-9;

std::string runaway_reason(const std::vector<double>& time, double span) {
  const std::size_t n = time.size();
  if (n <= kRunawayWindow) return "";
  const double mean = (time[n - 1] - time[n - 1 - kRunawayWindow]) / double(kRunawayWindow);
  if (!(mean < kRunawayFraction * span)) return "";
  return "the mean step over the last " + std::to_string(kRunawayWindow) + " steps, " +
         number_text(mean) + ", is below " + number_text(kRunawayFraction) +
         " of the time span: at that pace the run would not end";
}

int call_output(OutputFunction* output, double t, const double* y, std::size_t ny,
                std::string_view flag) {
  if (output == nullptr) return 0;
  return output->output(t, y, ny, flag);
}

// Slots for every vector CVODE, its Newton solver and our linear solvers hold at once, the
// state among them, with margin: measured 17 with an exact Jacobian (our LU or KLU), 18 with
// dense difference quotients, 19 with the Newton test in the RMS norm besides.
constexpr std::size_t kVectorSlots = 32;

// One call of ode15s: the CVODE objects and what their callbacks reach. The vectors
// outlive the objects that destroy them.
struct Integration {
  std::unique_ptr<VectorReserve> vectors;
  RhsAdapter adapter;
  CvodesErrorCapture capture;
  CvodeObjects cv;
};

void check_arguments(double t0, double tf, std::size_t ny) {
  if (ny == 0) throw Error("ode15s: the initial state is empty");
  if (!std::isfinite(t0) || !std::isfinite(tf) || !(tf > t0)) {
    throw Error("ode15s: the time span [" + number_text(t0) + ", " + number_text(tf) +
                "] must be finite and increasing");
  }
}

// The sparse direct solver on the exact Jacobian, with our Newton matrix function.
void set_up_sparse(Integration& run, const SparseJacobian& jacobian, const OdeOptions& options) {
  CvodeObjects& cv = run.cv;
  const IntegratorTuning& tuning = options.Tuning;
  cv.matrix = make_sparse_matrix(*jacobian.pattern, cv.context);
  if (cv.matrix == nullptr) throw Error("ode15s: SUNSparseMatrix failed");
  const bool klu = tuning.sparse_solver == IntegratorTuning::SparseSolver::kKLU;
  cv.solver = klu ? make_klu_solver(cv.y, cv.matrix, cv.context)
                  : make_sparse_lu_solver(*jacobian.pattern, cv.context, jacobian.lu);
  if (cv.solver == nullptr)
    throw Error(klu ? "ode15s: SUNLinSol_KLU failed" : "ode15s: the sparse LU failed");
  check_setup(CVodeSetLinearSolver(cv.mem, cv.solver, cv.matrix), "CVodeSetLinearSolver",
              run.capture);
  // We form I - gamma J ourselves, from our saved Jacobian.
  check_setup(CVodeSetLinSysFn(cv.mem, cvode_linear_system), "CVodeSetLinSysFn", run.capture);
  if (tuning.jacobian_frequency > 0) {
    check_setup(CVodeSetJacEvalFrequency(cv.mem, tuning.jacobian_frequency),
                "CVodeSetJacEvalFrequency", run.capture);
  }
  if (tuning.setup_frequency > 0) {
    check_setup(CVodeSetLSetupFrequency(cv.mem, tuning.setup_frequency),
                "CVodeSetLSetupFrequency", run.capture);
  }
}

// A Newton solver whose own correction vector measures in the root mean square, while
// CVODE's vectors (the error estimate among them) keep the run's norm.
void set_up_rms_newton_test(Integration& run, bool fast_vectors) {
  CvodeObjects& cv = run.cv;
  cv.newton_template = N_VClone(cv.y);
  if (cv.newton_template == nullptr) throw Error("ode15s: N_VClone failed");
  if (fast_vectors) {
    use_fast_vector_ops(cv.newton_template);
  } else {
    cv.newton_template->ops->nvwrmsnorm = N_VWrmsNorm_Serial;
  }
  cv.newton = SUNNonlinSol_Newton(cv.newton_template, cv.context);
  if (cv.newton == nullptr) throw Error("ode15s: SUNNonlinSol_Newton failed");
  check_setup(CVodeSetNonlinearSolver(cv.mem, cv.newton), "CVodeSetNonlinearSolver",
              run.capture);
}

void set_up_step_control(Integration& run, const OdeOptions& options, double tf) {
  void* mem = run.cv.mem;
  const CvodesErrorCapture& capture = run.capture;
  const IntegratorTuning& tuning = options.Tuning;
  if (tuning.max_order > 0)
    check_setup(CVodeSetMaxOrd(mem, tuning.max_order), "CVodeSetMaxOrd", capture);
  if (tuning.nonlinear_convergence_coefficient > 0) {
    check_setup(CVodeSetNonlinConvCoef(mem, tuning.nonlinear_convergence_coefficient),
                "CVodeSetNonlinConvCoef", capture);
  }
  if (tuning.eta_max_error_fail > 0) {
    check_setup(CVodeSetEtaMaxErrFail(mem, tuning.eta_max_error_fail), "CVodeSetEtaMaxErrFail",
                capture);
  }
  if (tuning.delta_gamma_max_setup > 0) {
    check_setup(CVodeSetDeltaGammaMaxLSetup(mem, tuning.delta_gamma_max_setup),
                "CVodeSetDeltaGammaMaxLSetup", capture);
  }
  if (options.MaxStep > 0)
    check_setup(CVodeSetMaxStep(mem, options.MaxStep), "CVodeSetMaxStep", capture);
  // The stop time keeps the last step from overshooting, so the last recorded time is tf.
  check_setup(CVodeSetStopTime(mem, tf), "CVodeSetStopTime", capture);
}

// Creates and configures every CVODE object of the call.
void set_up(Integration& run, OdeSystem& f, double t0, double tf, std::span<const double> y0,
            const OdeOptions& options) {
  const std::size_t ny = y0.size();
  const IntegratorTuning& tuning = options.Tuning;
  RhsAdapter& adapter = run.adapter;
  adapter.system = &f;
  adapter.ny = ny;
  const SparseJacobian* jacobian = f.jacobian();
  const bool sparse = jacobian != nullptr && !tuning.dense_difference_quotients;
  if (sparse) {
    if (jacobian->pattern == nullptr) throw Error("ode15s: the Jacobian lacks its pattern");
    const SparsityPattern& pattern = *jacobian->pattern;
    adapter.diagonal = diagonal_positions(pattern, ny);
    check_fixed_lu(jacobian->lu, pattern);
    adapter.jacobian = jacobian;
    adapter.jacobian_values.assign(pattern.nonzeros(), 0.0);
  }

  CvodeObjects& cv = run.cv;
  const auto length = static_cast<sunindextype>(ny);
  if (SUNContext_Create(nullptr, &cv.context) != 0) throw Error("ode15s: SUNContext_Create failed");
  run.vectors = std::make_unique<VectorReserve>(ny, kVectorSlots, cv.context);
  cv.y = run.vectors->make_template();
  // Before CVodeInit, which clones its work vectors (and their operations) from y.
  if (tuning.fast_vectors) use_fast_vector_ops(cv.y);
  if (tuning.norm == IntegratorTuning::Norm::kMax) use_weighted_max_norm(cv.y);
  std::copy(y0.begin(), y0.end(), N_VGetArrayPointer(cv.y));
  cv.mem = CVodeCreate(CV_BDF, cv.context);
  if (cv.mem == nullptr) throw Error("ode15s: CVodeCreate failed");
  check_setup(CVodeSetErrHandlerFn(cv.mem, capture_cvodes_error, &run.capture),
              "CVodeSetErrHandlerFn", run.capture);
  const int init = CVodeInit(cv.mem, cvode_rhs, t0, cv.y);
  cv.init_failed = init == CV_MEM_FAIL;
  check_setup(init, "CVodeInit", run.capture);
  check_setup(CVodeSetUserData(cv.mem, &adapter), "CVodeSetUserData", run.capture);
  check_setup(CVodeSStolerances(cv.mem, options.RelTol, options.AbsTol), "CVodeSStolerances",
              run.capture);
  if (tuning.rms_newton_test) set_up_rms_newton_test(run, tuning.fast_vectors);
  if (sparse) {
    set_up_sparse(run, *jacobian, options);
  } else {
    cv.matrix = SUNDenseMatrix(length, length, cv.context);
    if (cv.matrix == nullptr) throw Error("ode15s: SUNDenseMatrix failed");
    cv.solver = SUNLinSol_Dense(cv.y, cv.matrix, cv.context);
    if (cv.solver == nullptr) throw Error("ode15s: SUNLinSol_Dense failed");
    // No Jacobian function: CVODE estimates it by difference quotients.
    check_setup(CVodeSetLinearSolver(cv.mem, cv.solver, cv.matrix), "CVodeSetLinearSolver",
                run.capture);
  }
  set_up_step_control(run, options, tf);
}

// Room for the expected number of steps: at least one per MaxStep, and a quarter more
// spares the copy of a regrowth, as step-size control seldom keeps every step at the limit.
void reserve_steps(OdeSolution& solution, double t0, double tf, const OdeOptions& options) {
  if (!(options.MaxStep > 0)) return;
  const double expected = std::ceil(1.25 * std::ceil((tf - t0) / options.MaxStep)) + 16;
  if (expected >= 1e6) return;
  solution.time.reserve(static_cast<std::size_t>(expected));
  if (options.Tuning.keep_states)
    solution.results.reserve(static_cast<std::size_t>(expected) * solution.ny);
}

// Why a step that CVODE reports as taken did not advance, or "" when it did. CVODE goes on
// after its "t + h = t" warnings; a step that stays put never ends, and steps at the
// rounding level of t are the same collapse, only slower to show.
std::string collapse_reason(void* mem, int flag, double t, double t_new) {
  double h_last = 0;
  CVodeGetLastStep(mem, &h_last);
  const bool at_rounding_level =
      flag != CV_TSTOP_RETURN && std::abs(h_last) <= 16 * DBL_EPSILON * std::abs(t_new);
  if (t_new > t && !at_rounding_level) return "";
  double h = 0;
  CVodeGetCurrentStep(mem, &h);
  return "the step size collapsed at t = " + number_text(t) + " (h = " + number_text(h) +
         "): t no longer advances beyond its rounding";
}

// Steps to tf one accepted step at a time, each followed by its output call. Returns the last
// accepted time.
double step_loop(Integration& run, OdeSolution& solution, double t0, double tf,
                 const OdeOptions& options, std::vector<double>& last_y) {
  CvodeObjects& cv = run.cv;
  const std::size_t ny = solution.ny;
  const double* y = N_VGetArrayPointer(cv.y);
  const long max_steps = step_limit(t0, tf, options.MaxStep);
  double t = t0;
  for (long taken = 0; !solution.failed; ++taken) {
    if (taken >= max_steps) {
      solution.failed = true;
      solution.reason = "step limit of " + std::to_string(max_steps) + " steps reached at t = " +
                        number_text(t);
      break;
    }
    double t_new = t;
    run.capture.code = 0;
    const int flag = CVode(cv.mem, tf, cv.y, &t_new, CV_ONE_STEP);
    if (run.adapter.error) std::rethrow_exception(run.adapter.error);
    if (flag < 0) {
      solution.failed = true;
      solution.reason = cvodes_flag_name(flag);
      if (run.capture.code < 0) {
        solution.reason += std::string(": ") + run.capture.message.data();
      } else {
        solution.reason += ": CVODE stopped at t = " + number_text(t);
      }
      break;
    }
    if (std::string reason = collapse_reason(cv.mem, flag, t, t_new); !reason.empty()) {
      solution.failed = true;
      solution.reason = std::move(reason);
      break;
    }
    const std::size_t kept = solution.time.size();
    try {
      solution.time.push_back(t_new);
      if (options.Tuning.keep_states) solution.results.insert(solution.results.end(), y, y + ny);
    } catch (const std::bad_alloc&) {
      // The step is not kept: the solution ends at the last step it holds.
      solution.time.resize(kept);
      if (options.Tuning.keep_states) solution.results.resize(kept * ny);
      solution.failed = true;
      solution.out_of_memory = true;
      solution.reason = "out of memory at t = " + number_text(t_new);
      break;
    }
    t = t_new;
    std::copy(y, y + ny, last_y.begin());
    if (call_output(options.OutputFcn, t, y, ny, "") != 0) {
      solution.failed = true;
      solution.reason = "the output function stopped the integration at t = " + number_text(t);
      break;
    }
    if (flag == CV_TSTOP_RETURN || t >= tf) break;
    if (std::string reason = runaway_reason(solution.time, tf - t0); !reason.empty()) {
      solution.failed = true;
      solution.reason = std::move(reason);
      break;
    }
  }
  return t;
}

}  // namespace

IntegratorTuning tuning_for(double rel_tol) {
  IntegratorTuning tuning;
  if (rel_tol < IntegratorTuning::kLowOrderTolerance) tuning.max_order = 5;
  return tuning;
}

void OdeSystem::jacobian_values(double, const double*, std::size_t, double*) {
  throw Error("ode15s: the right-hand side has no Jacobian values");
}

OdeSolution ode15s(OdeSystem& f, std::array<double, 2> tspan, std::span<const double> y0,
                   const OdeOptions& options) {
  const double t0 = tspan[0];
  const double tf = tspan[1];
  check_arguments(t0, tf, y0.size());

  OdeSolution solution;
  solution.ny = y0.size();
  solution.t_reached = t0;
  Integration run;
  set_up(run, f, t0, tf, y0, options);

  // The last accepted point, for the final call when CVODE gives up.
  std::vector<double> last_y(y0.begin(), y0.end());
  if (call_output(options.OutputFcn, t0, y0.data(), solution.ny, "init") != 0) {
    solution.failed = true;
    solution.reason = "the output function stopped the integration at t = " + number_text(t0);
  }
  reserve_steps(solution, t0, tf, options);
  const double t = step_loop(run, solution, t0, tf, options, last_y);

  void* mem = run.cv.mem;
  solution.t_reached = t;
  CVodeGetNumSteps(mem, &solution.steps);
  CVodeGetNumRhsEvals(mem, &solution.rhs_evals);
  CVodeGetNumJacEvals(mem, &solution.jacobian_evals);
  CVodeGetNumLinSolvSetups(mem, &solution.setups);
  CVodeGetNumErrTestFails(mem, &solution.error_test_failures);
  CVodeGetNumNonlinSolvConvFails(mem, &solution.convergence_failures);
  solution.vectors_beyond_reserve = static_cast<long>(run.vectors->clones_beyond());
  call_output(options.OutputFcn, t, last_y.data(), solution.ny, "done");
  return solution;
}

}  // namespace simdriver
