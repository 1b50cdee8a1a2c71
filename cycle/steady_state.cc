// KINSOL on f(y) = 0, and the eigenvalues of df/dy at its solution.
#include "cycle/steady_state.h"

#include <kinsol/kinsol.h>
#include <kinsol/kinsol_ls.h>
#include <nvector/nvector_serial.h>
#include <sunmatrix/sunmatrix_sparse.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <exception>

#include "cycle/cvodes_session.h"
#include "platform/error.h"
#include "platform/sparse_linear_solver.h"

namespace simdriver::cycle {
namespace {

// Solves f(y) = 0 with KINSOL and, when the solution passes a residual test of its own, computes
// the eigenvalues of df/dy there. KINSOL calls back through C function pointers, so the system and
// a slot for a pending exception travel as its user data, and the exception is rethrown once the
// solver has returned. A search without a root comes back with found false, while a failed setup,
// a stop signal or a failed callback ends in an exception.
struct Data {
  const System* system = nullptr;
  std::exception_ptr error;
};

int residual(N_Vector y, N_Vector f, void* user) {
  auto* d = static_cast<Data*>(user);
  return guarded(d->error, [&] {
    const System& s = *d->system;
    s.model->derivatives(N_VGetArrayPointer(y), s.P.data(), s.light(0), N_VGetArrayPointer(f));
    return std::isfinite(N_VMaxNorm(f));
  });
}

// Fills only the value array of J, in the column-by-column order of jacobian_pattern() that the
// dense copy further down also follows.
int jacobian(N_Vector y, N_Vector, SUNMatrix J, void* user, N_Vector, N_Vector) {
  auto* d = static_cast<Data*>(user);
  return guarded(d->error, [&] {
    const System& s = *d->system;
    s.model->jacobian(N_VGetArrayPointer(y), s.P.data(), s.light(0), SUNSparseMatrix_Data(J));
    return true;
  });
}

// Every KINSOL object of one solve.
struct Kinsol {
  SUNContext context = nullptr;
  N_Vector y = nullptr, scale = nullptr, constraints = nullptr;
  SUNMatrix matrix = nullptr;
  SUNLinearSolver solver = nullptr;
  void* mem = nullptr;
  // Also runs when find_steady_state throws halfway, so each handle is tested first. The context
  // goes last because the others were created in it.
  ~Kinsol() {
    if (mem != nullptr) KINFree(&mem);
    if (solver != nullptr) SUNLinSolFree(solver);
    if (matrix != nullptr) SUNMatDestroy(matrix);
    for (N_Vector v : {y, scale, constraints})
      if (v != nullptr) N_VDestroy(v);
    if (context != nullptr) SUNContext_Free(&context);
  }
};

// Negative flags are KINSOL's errors; positive ones are warnings and pass. KINSol's own flag does
// not come through here, since a search that fails is a result, not an Error.
void check(int flag, const char* call) {
  if (flag < 0) throw Error(std::string(call) + " failed (" + std::to_string(flag) + ")");
}

}  // namespace

SteadyState find_steady_state(const System& system, std::span<const double> start,
                              const Tolerances& tol) {
  const std::size_t n = system.n();
  const auto N = static_cast<sunindextype>(n);
  const SparsityPattern& pattern = system.model->jacobian_pattern();
  SteadyState result;
  Data data{&system, nullptr};
  Kinsol k;
  if (SUNContext_Create(nullptr, &k.context) != 0) throw Error("SUNContext_Create failed");
  k.y = N_VNew_Serial(N, k.context);
  k.scale = N_VNew_Serial(N, k.context);
  k.constraints = N_VNew_Serial(N, k.context);
  if (k.y == nullptr || k.scale == nullptr || k.constraints == nullptr)
    throw Error("N_VNew_Serial failed");
  double* y = N_VGetArrayPointer(k.y);
  for (std::size_t i = 0; i < n; ++i) {
    // KINSOL refuses a start that breaks its constraints, so a small negative value left by an
    // integration, say -1e-15, becomes 0.
    y[i] = std::max(start[i], 0.0);
    // Each state in units of its own size; f in the same units per hour.
    N_VGetArrayPointer(k.scale)[i] = 1 / (std::fabs(y[i]) + tol.abs / tol.rel);
  }
  N_VConst(1.0, k.constraints);  // every state >= 0
  k.mem = KINCreate(k.context);
  if (k.mem == nullptr) throw Error("KINCreate failed");
  check(KINInit(k.mem, residual, k.y), "KINInit");
  check(KINSetUserData(k.mem, &data), "KINSetUserData");
  check(KINSetConstraints(k.mem, k.constraints), "KINSetConstraints");
  // With the scale above, |f_i| * scale_i <= rel means |f_i| <= rel |y_i| + abs, with y_i at the
  // start. At rel 1e-10 and abs 1e-12, a state starting at 0 has scale 100 and must reach |f_i| <=
  // 1e-12.
  check(KINSetFuncNormTol(k.mem, tol.rel), "KINSetFuncNormTol");
  check(KINSetScaledStepTol(k.mem, tol.rel * 1e-3), "KINSetScaledStepTol");
  check(KINSetNumMaxIters(k.mem, 500), "KINSetNumMaxIters");
  check(KINSetMaxSetupCalls(k.mem, 1), "KINSetMaxSetupCalls");  // a fresh Jacobian every step
  check(KINSetPrintLevel(k.mem, 0), "KINSetPrintLevel");
  check(KINSetErrHandlerFn(k.mem, [](int, const char*, const char*, char*, void*) {}, nullptr),
        "KINSetErrHandlerFn");
  k.matrix = make_sparse_matrix(pattern, k.context);
  k.solver = k.matrix != nullptr ? make_klu_solver(k.y, k.matrix, k.context) : nullptr;
  if (k.solver == nullptr) throw Error("the sparse linear solver for the steady state failed");
  check(KINSetLinearSolver(k.mem, k.solver, k.matrix), "KINSetLinearSolver");
  check(KINSetJacFn(k.mem, jacobian), "KINSetJacFn");
  const int flag = KINSol(k.mem, k.y, KIN_LINESEARCH, k.scale, k.scale);
  if (data.error) std::rethrow_exception(data.error);
  system.check_stop();

  std::vector<double> f(n);
  system.model->derivatives(y, system.P.data(), system.light(0), f.data());
  result.y.assign(y, y + n);
  // Measured with y at the solution, not at the start as in KINSOL's scale, so a state that moved
  // far is judged by its final size.
  result.residual = 0;
  for (std::size_t i = 0; i < n; ++i)
    result.residual = std::max(result.residual, std::fabs(f[i]) / (tol.rel * std::fabs(y[i]) + tol.abs));
  // KINSOL may stop on a step too small to go on; the residual itself says whether that is a root.
  if (flag < 0 || !(result.residual <= 1e3)) {
    // y and residual stay filled in, to show where the search ended; the eigenvalues are left
    // empty.
    result.why_not = "Newton's method for f(y) = 0 found none (KINSOL flag " + std::to_string(flag) +
                     ", residual " + number_text(result.residual) + " in units of the tolerances)";
    return result;
  }
  result.found = true;
  std::vector<double> values(pattern.nonzeros());
  system.model->jacobian(y, system.P.data(), system.light(0), values.data());
  Eigen::MatrixXd J = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
  for (std::size_t j = 0; j < n; ++j)
    for (auto e = pattern.column_starts[j]; e < pattern.column_starts[j + 1]; ++e)
      J(pattern.row_indices[e], static_cast<Eigen::Index>(j)) = values[static_cast<std::size_t>(e)];
  const Eigen::EigenSolver<Eigen::MatrixXd> eigen(J, false);
  if (eigen.info() != Eigen::Success) throw Error("the eigenvalues of the steady state's Jacobian failed");
  const Eigen::VectorXcd& ev = eigen.eigenvalues();
  result.eigenvalues.assign(ev.data(), ev.data() + ev.size());
  // -0.5, -0.02 + 0.26i, -0.02 - 0.26i becomes the pair and then -0.5, so a negative first real
  // part means that all are negative. The stable sort keeps values with equal real parts in
  // Eigen's order.
  std::stable_sort(result.eigenvalues.begin(), result.eigenvalues.end(),
                   [](std::complex<double> a, std::complex<double> b) { return a.real() > b.real(); });
  return result;
}

}  // namespace simdriver::cycle
