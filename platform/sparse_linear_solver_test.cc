// Tests of the sparse direct solver and of integrations on an exact sparse Jacobian:
// solutions, recoverable singular and non-finite factorizations, and the failure paths.
#include "platform/sparse_linear_solver.h"

#include <gtest/gtest.h>
#include <nvector/nvector_serial.h>
#include <sunmatrix/sunmatrix_sparse.h>

#include <algorithm>
#include <array>
#include <span>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/integrator.h"
#include "tests/support/function_system.h"

namespace simdriver {
namespace {

// What the test right-hand sides read and count in, standing for a run.
struct TestRun {
  // Element 0 counts Jacobian evaluations and element 1 how many more are to give NaN. A test must
  // size it for the Jacobian it passes, since the functions index it unchecked.
  std::vector<double> PARAMVALUES;
};

enum class Solver { kOurLU, kKLU };

// A 3 x 3 system with entries (0,0) (1,0) (1,1) (0,2) (2,2) and a solver on it.
class SparseSolver : public ::testing::TestWithParam<Solver> {
 protected:
  void SetUp() override {
    // Rows 0 and 1 name one column each and the diagonal is added, which makes the five entries.
    pattern_ = pattern_from_rows({{2}, {0}, {}});
    // The matrix, vectors and solver are all created in this context, so it comes first and is
    // freed last.
    ASSERT_EQ(SUNContext_Create(nullptr, &context_), 0);
    A_ = make_sparse_matrix(pattern_, context_);
    x_ = N_VNew_Serial(3, context_);
    b_ = N_VNew_Serial(3, context_);
    ASSERT_NE(A_, nullptr);
    // The same tests run on both solvers; the parameter decides which one S_ is.
    S_ = GetParam() == Solver::kKLU ? make_klu_solver(x_, A_, context_)
                                    : make_sparse_lu_solver(pattern_, context_);
    ASSERT_NE(S_, nullptr);
    ASSERT_EQ(SUNLinSolInitialize(S_), 0);
  }
  void TearDown() override {
    SUNLinSolFree(S_);
    SUNMatDestroy(A_);
    N_VDestroy(x_);
    N_VDestroy(b_);
    SUNContext_Free(&context_);
  }
  // Entries in pattern order: (0,0) (1,0) (1,1) (0,2) (2,2).
  void set(std::vector<double> values) {
    // Copies without a length check, so callers pass at most the five values the matrix holds.
    std::copy(values.begin(), values.end(), SUNSparseMatrix_Data(A_));
  }
  // Solves A x = (1, 2, 3) and checks the residual.
  void expect_solves(const std::string& label) {
    double* b = N_VGetArrayPointer(b_);
    // Set before each solve. The residual is then checked row by row from the matrix's own values,
    // so any regular matrix can be used without a known solution.
    b[0] = 1, b[1] = 2, b[2] = 3;
    ASSERT_EQ(SUNLinSolSolve(S_, A_, x_, b_, 0.0), 0) << label;
    const double* x = N_VGetArrayPointer(x_);
    const double* a = SUNSparseMatrix_Data(A_);
    // Row 0 holds (0,0) and (0,2), which are a[0] and a[3] because the values are stored by
    // column.
    EXPECT_NEAR(a[0] * x[0] + a[3] * x[2], 1, 1e-12) << label;
    EXPECT_NEAR(a[1] * x[0] + a[2] * x[1], 2, 1e-12) << label;
    EXPECT_NEAR(a[4] * x[2], 3, 1e-12) << label;
  }

  SparsityPattern pattern_;
  SUNContext context_ = nullptr;
  SUNMatrix A_ = nullptr;
  N_Vector x_ = nullptr, b_ = nullptr;
  SUNLinearSolver S_ = nullptr;
};

TEST_P(SparseSolver, MatrixHoldsThePattern) {
  EXPECT_EQ(SUNSparseMatrix_Rows(A_), 3);
  EXPECT_EQ(SUNSparseMatrix_NNZ(A_), 5);
  const sunindextype* starts = SUNSparseMatrix_IndexPointers(A_);
  const sunindextype* rows = SUNSparseMatrix_IndexValues(A_);
  // Column 0 holds rows 0 and 1, column 1 row 1, and column 2 rows 0 and 2, so the columns start
  // at 0, 2 and 3 and end at 5.
  EXPECT_EQ(std::vector<sunindextype>(starts, starts + 4), (std::vector<sunindextype>{0, 2, 3, 5}));
  EXPECT_EQ(std::vector<sunindextype>(rows, rows + 5), (std::vector<sunindextype>{0, 1, 1, 0, 2}));
}

// A bad matrix at the first factorization or at a refactorization is recoverable, and the
// next good matrix is factorized afresh and solved.
TEST_P(SparseSolver, SingularOrNonFiniteIsRecoverableAndTheNextSetupWorks) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* label;
    std::vector<double> values;
  };
  // The first matrix has a zero as the sole entry of column 1, the second has column 0 all zero.
  // No choice of pivots helps either, so our LU's fallback to KLU must fail too.
  const Case bad[] = {
      {"zero pivot", {2, 1, 0, 1, 4}},
      {"structurally present, numerically singular", {0, 0, 3, 1, 4}},
      {"NaN entry", {2, nan, 3, 1, 4}},
      {"infinite entry", {2, 1, 3, inf, 4}},
  };
  for (const bool after_good_factorization : {false, true}) {
    for (const Case& c : bad) {
      const std::string label =
          std::string(c.label) + (after_good_factorization ? " at a refactorization" : " first");
      if (after_good_factorization) {
        set({2, 1, 3, 1, 4});
        ASSERT_EQ(SUNLinSolSetup(S_, A_), 0) << label;
      }
      set(c.values);
      // The flag must be positive: CVODE takes a negative one as a failure it cannot recover from.
      const int flag = SUNLinSolSetup(S_, A_);
      EXPECT_GT(flag, 0) << label << ": flag " << flag;
      set({5, -1, 0.5, 2, -3});
      // The same solver object must work again, with no re-initialization after the failure. The
      // diagonal 5, 0.5, -3 is free of zeros, so this matrix is regular.
      ASSERT_EQ(SUNLinSolSetup(S_, A_), 0) << label;
      expect_solves(label);
    }
  }
}

// A zero on the diagonal of a regular matrix needs pivoting: our LU hands it to KLU.
TEST_P(SparseSolver, ZeroDiagonalOfARegularMatrixIsPivoted) {
  // A = [[0, 1], [1, 0]]: regular, but no diagonal entry can be a pivot.
  const SparsityPattern swap = pattern_from_rows({{1}, {0}});
  // This system has its own matrix, vectors and solver beside the fixture's, but shares the
  // fixture's context, so it is freed before TearDown runs.
  SUNMatrix A = make_sparse_matrix(swap, context_);
  N_Vector x = N_VNew_Serial(2, context_), b = N_VNew_Serial(2, context_);
  SUNLinearSolver S = GetParam() == Solver::kKLU ? make_klu_solver(x, A, context_)
                                                 : make_sparse_lu_solver(swap, context_);
  ASSERT_NE(S, nullptr);
  ASSERT_EQ(SUNLinSolInitialize(S), 0);
  double* a = SUNSparseMatrix_Data(A);  // (0,0) (1,0) (0,1) (1,1)
  // The zeros are stored entries, as the pattern always holds the diagonal; the diagonal LU
  // therefore finds them as pivots and must refuse.
  a[0] = 0, a[1] = 1, a[2] = 1, a[3] = 0;
  EXPECT_EQ(SUNLinSolSetup(S, A), 0);
  N_VGetArrayPointer(b)[0] = 3;
  N_VGetArrayPointer(b)[1] = 5;
  ASSERT_EQ(SUNLinSolSolve(S, A, x, b, 0.0), 0);
  // The matrix swaps the components: row 0 says x[1] = 3 and row 1 says x[0] = 5.
  EXPECT_NEAR(N_VGetArrayPointer(x)[0], 5, 1e-15);
  EXPECT_NEAR(N_VGetArrayPointer(x)[1], 3, 1e-15);
  SUNLinSolFree(S);
  N_VDestroy(x);
  N_VDestroy(b);
  SUNMatDestroy(A);
}

INSTANTIATE_TEST_SUITE_P(Solvers, SparseSolver, ::testing::Values(Solver::kOurLU, Solver::kKLU),
                         [](const auto& info) {
                           // Gives the tests readable names, ending in KLU or OurLU instead of an
                           // index.
                           return std::string(info.param == Solver::kKLU ? "KLU" : "OurLU");
                         });

// Integrations on an exact Jacobian.

// y' = A y + (cos t, 0, 0) with A lower-bidiagonal and stiff.
void linear3(TestRun&, double t, const double* y, std::size_t, double* dydt) {
  // Each state feeds the next one only, so the Jacobian is lower-bidiagonal with the decay rates
  // 1, 100 and 1000 on its diagonal.
  dydt[0] = -y[0] + std::cos(t);
  dydt[1] = 50.0 * y[0] - 100.0 * y[1];
  dydt[2] = 1000.0 * y[1] - 1000.0 * y[2];
}
const SparsityPattern& linear3_pattern() {
  // Static, because SparseJacobian keeps a pointer to the pattern, which must stay valid
  // throughout the integration. Rows 1 and 2 name the state before them; the diagonal is added,
  // giving five entries.
  static const SparsityPattern p = pattern_from_rows({{}, {0}, {1}});
  return p;
}
// Pattern order: (0,0) (1,0) (1,1) (2,1) (2,2).
void linear3_jacobian(TestRun& state, double, const double*, std::size_t, double* values) {
  state.PARAMVALUES[0] += 1;  // counts the evaluations
  // Stored by column: 50 is the derivative of dydt[1] by y[0], and 1000 that of dydt[2] by y[1].
  // Any change to linear3 must be repeated here.
  const double J[] = {-1, 50, -100, 1000, -1000};
  std::copy(J, J + 5, values);
}
// NaN while PARAMVALUES[1] > 0 (counted down per evaluation), then exact.
void linear3_jacobian_nan_first(TestRun& state, double t, const double* y, std::size_t n,
                                double* values) {
  linear3_jacobian(state, t, y, n, values);
  // Spoils entry (1,1) after the exact values are written. Starting at 2, the counter gives NaN at
  // the first and second evaluations and exact values from the third on.
  if (state.PARAMVALUES[1] > 0) values[2] = std::numeric_limits<double>::quiet_NaN();
  state.PARAMVALUES[1] -= 1;
}
void linear3_jacobian_throws(TestRun&, double, const double*, std::size_t, double*) {
  throw Error("Jacobian failed");
}

using System = test_support::FunctionSystem<TestRun>;

// linear3 with its exact Jacobian's values from `values`, and the LU written out for its
// pattern when `lu` is given.
OdeSolution integrate_linear3(TestRun& state, System::JacobianValues values,
                              std::array<double, 2> tspan, std::span<const double> y0,
                              const OdeOptions& options, const FixedPatternLU* lu = nullptr) {
  // The jacobian and the system are locals, and both stay alive until ode15s has returned.
  const SparseJacobian jacobian{&linear3_pattern(), lu};
  System system(linear3, state, jacobian, values);
  return ode15s(system, tspan, y0, options);
}

// linear3's LU written out by hand, as a generator would for its pattern, counting its
// calls; and one that refuses every matrix, for KLU to take.
int g_fixed_factors = 0;
// Both counters are global because FixedPatternLU holds plain function pointers, which cannot
// carry state. Tests that read them reset them first.
int g_fixed_solves = 0;
// A lower-bidiagonal matrix needs no elimination, so the factors are the values themselves.
// Positions 0, 2 and 4 are the diagonal; a zero there returns false, which hands the matrix to
// KLU.
bool bidiagonal_factor(const double* values, double* work) {
  ++g_fixed_factors;
  std::copy(values, values + 5, work);
  return values[0] != 0 && values[2] != 0 && values[4] != 0;
}
// Forward substitution, each line using the solution found above it. With a = {2, 1, 4, 1, 5} and
// b = {2, 5, 11} it gives 1, then (5 - 1) / 4 = 1, then (11 - 1) / 5 = 2.
void bidiagonal_solve(double* b, const double* a) {
  ++g_fixed_solves;
  b[0] = b[0] / a[0];
  b[1] = (b[1] - a[1] * b[0]) / a[2];
  b[2] = (b[2] - a[3] * b[1]) / a[4];
}
// Counts the attempt and leaves work untouched, so bidiagonal_solve would have no factors to use.
bool refusing_factor(const double*, double*) {
  ++g_fixed_factors;
  return false;
}

// The steady periodic solution is far from y0 = 0 only by transients that die within t < 5.
std::vector<double> linear3_late(double t) {
  // Solves y' = -y + cos t: its derivative (cos t - sin t) / 2 equals cos t minus the value
  // itself. The second state settles at 50/100 of the first, and the third follows the second.
  const double y0 = 0.5 * (std::cos(t) + std::sin(t));
  // y1 and y2 follow their input quasi-statically up to O(1/100) lags.
  return {y0, 0.5 * y0, 0.5 * y0};
}

struct Calls final : OutputFunction {
  int init = 0, steps = 0, done = 0;
  // Counts calls by flag: "init" for the start, an empty flag for steps, and any other flag as the
  // end.
  int output(double, const double*, std::size_t, std::string_view flag) override {
    (flag == "init" ? init : flag.empty() ? steps : done) += 1;
    return 0;
  }
};

OdeOptions sparse_options(Calls& calls) {
  OdeOptions o;
  // The options keep a pointer to calls, so the caller's object must outlive the integration.
  o.OutputFcn = &calls;
  o.RelTol = 1e-6;
  o.AbsTol = 1e-9;
  return o;
}

TEST(SparseIntegration, ExactJacobianSolvesAndIsUsed) {
  struct Case {
    const char* label;
    bool dense;
    IntegratorTuning::SparseSolver solver;
    bool rms_newton_test = false;
  };
  // The solver choice has no bearing on the dense cases, where the Jacobian comes from difference
  // quotients and the exact one must stay uncalled.
  const Case cases[] = {
      {"our LU on the exact Jacobian", false, IntegratorTuning::SparseSolver::kOurLU},
      {"KLU on the exact Jacobian", false, IntegratorTuning::SparseSolver::kKLU},
      {"dense difference quotients", true, IntegratorTuning::SparseSolver::kOurLU},
      {"KLU, Newton test in the RMS norm", false, IntegratorTuning::SparseSolver::kKLU, true},
      {"dense, Newton test in the RMS norm", true, IntegratorTuning::SparseSolver::kOurLU, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestRun state;
    state.PARAMVALUES = {0};
    Calls calls;
    OdeOptions options = sparse_options(calls);
    options.Tuning.dense_difference_quotients = c.dense;
    options.Tuning.sparse_solver = c.solver;
    options.Tuning.rms_newton_test = c.rms_newton_test;
    const OdeSolution sol =
        integrate_linear3(state, linear3_jacobian, {0, 20}, std::vector<double>{0, 0, 0}, options);
    ASSERT_FALSE(sol.failed) << sol.reason;
    // Every work vector came from the reserve, so none could fail to allocate inside the library.
    EXPECT_EQ(sol.vectors_beyond_reserve, 0);
    EXPECT_EQ(sol.time.back(), 20);
    EXPECT_EQ(calls.done, 1);
    // The exact Jacobian is evaluated only on the sparse path, as often as CVODE asks.
    EXPECT_EQ(state.PARAMVALUES[0], c.dense ? 0 : static_cast<double>(sol.jacobian_evals));
    EXPECT_GT(sol.jacobian_evals, 0);
    for (std::size_t i = 0; i < sol.time.size(); ++i) {
      // Times before 10 are skipped, since the start from zero is still dying away there and
      // linear3_late describes the settled solution alone.
      if (sol.time[i] < 10) continue;
      const std::vector<double> late = linear3_late(sol.time[i]);
      for (std::size_t s = 0; s < 3; ++s)
        EXPECT_NEAR(sol.results[3 * i + s], late[s], 0.02) << "state " << s << " t " << sol.time[i];
    }
  }
}

TEST(SparseIntegration, NonFiniteJacobianIsRetriedOrFailsCleanly) {
  struct Case {
    const char* label;
    double nan_evaluations;
    bool fails;
  };
  const Case cases[] = {{"NaN at the first two evaluations", 2, false},
                        {"NaN at every evaluation", 1e9, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestRun state;
    // The second element is the number of evaluations that give NaN; 1e9 is far more than the run
    // makes, so it never recovers.
    state.PARAMVALUES = {0, c.nan_evaluations};
    Calls calls;
    // Captures what the library prints. The capture must be fetched after the run, which also
    // gives stderr back.
    testing::internal::CaptureStderr();
    const OdeSolution sol = integrate_linear3(state, linear3_jacobian_nan_first, {0, 20},
                                              std::vector<double>{0, 0, 0}, sparse_options(calls));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "CVODE must not print";
    EXPECT_EQ(sol.failed, c.fails) << sol.reason;
    EXPECT_EQ(calls.init, 1);
    // The final output call comes once whether the integration succeeds or fails.
    EXPECT_EQ(calls.done, 1);
    if (c.fails) {
      // rfind from position 0 matches at the very start only, so the reason must begin with CV_.
      EXPECT_EQ(sol.reason.rfind("CV_", 0), 0u) << sol.reason;
    } else {
      EXPECT_EQ(sol.time.back(), 20);
    }
  }
}

TEST(SparseIntegration, ErrorFromJacobianPropagatesWithoutFinalCall) {
  // PARAMVALUES can stay empty because the throwing Jacobian does not touch it.
  TestRun state;
  Calls calls;
  try {
    integrate_linear3(state, linear3_jacobian_throws, {0, 20}, std::vector<double>{0, 0, 0},
                      sparse_options(calls));
    FAIL() << "no Error thrown";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Jacobian failed");
  }
  // An exception differs from a failed integration here: it ends the run without the closing
  // output call.
  EXPECT_EQ(calls.done, 0);
}

TEST(SparseIntegration, FixedPatternLUIsUsedAndKLUTakesWhatItRefuses) {
  const std::uint64_t fingerprint = pattern_fingerprint(linear3_pattern());
  struct Case {
    const char* label;
    FixedPatternLU lu;
    bool solves;  // by the fixed-pattern LU, else by KLU
  };
  const Case cases[] = {
      {"written for the pattern", {fingerprint, 5, bidiagonal_factor, bidiagonal_solve}, true},
      {"refusing every matrix", {fingerprint, 5, refusing_factor, bidiagonal_solve}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The counters carry over from the previous case unless they are cleared.
    g_fixed_factors = g_fixed_solves = 0;
    TestRun state;
    state.PARAMVALUES = {0};
    Calls calls;
    const OdeSolution sol = integrate_linear3(state, linear3_jacobian, {0, 20},
                                              std::vector<double>{0, 0, 0}, sparse_options(calls),
                                              &c.lu);
    ASSERT_FALSE(sol.failed) << sol.reason;
    // The fixed-pattern factor is tried at every setup, even when it has refused all matrices
    // before, so the counts agree in both cases.
    EXPECT_EQ(g_fixed_factors, sol.setups);
    // When every matrix is refused, KLU's factors are the current ones and the fixed solve must
    // not run at all.
    EXPECT_EQ(g_fixed_solves > 0, c.solves) << g_fixed_solves << " solves";
    for (std::size_t i = 0; i < sol.time.size(); ++i) {
      if (sol.time[i] < 10) continue;
      const std::vector<double> late = linear3_late(sol.time[i]);
      for (std::size_t s = 0; s < 3; ++s)
        EXPECT_NEAR(sol.results[3 * i + s], late[s], 0.02) << "state " << s << " t " << sol.time[i];
    }
  }
}

TEST(SparseIntegration, FixedPatternLUForAnotherPatternIsRefused) {
  const std::uint64_t fingerprint = pattern_fingerprint(linear3_pattern());
  struct Case {
    const char* label;
    FixedPatternLU lu;
    const char* message;
  };
  // Flipping the lowest bit is sure to give a different fingerprint. The second entry has the
  // right fingerprint, so its missing solve function is what must be reported.
  const Case cases[] = {
      {"another fingerprint", {fingerprint ^ 1, 5, bidiagonal_factor, bidiagonal_solve},
       "was written for the pattern"},
      {"no solve function", {fingerprint, 5, bidiagonal_factor, nullptr}, "lacks its factor or solve"},
  };
  for (const Case& c : cases) {
    TestRun state;
    state.PARAMVALUES = {0};
    Calls calls;
    try {
      integrate_linear3(state, linear3_jacobian, {0, 1}, std::vector<double>{0, 0, 0},
                        sparse_options(calls), &c.lu);
      // ADD_FAILURE records the failure and carries on, so the remaining case still runs.
      ADD_FAILURE() << c.label << ": no Error thrown";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.label << ": " << e.what();
    }
    // The mismatch has to be found before the output function is started.
    EXPECT_EQ(calls.init, 0) << c.label;
  }
}

TEST(SparseIntegration, PatternMustFitTheState) {
  TestRun state;
  state.PARAMVALUES = {0};
  Calls calls;
  // Four initial values against a pattern of three columns; the size check must throw before the
  // first output call.
  EXPECT_THROW(integrate_linear3(state, linear3_jacobian, {0, 1}, std::vector<double>{0, 0, 0, 0},
                                 sparse_options(calls)),
               Error);
  EXPECT_EQ(calls.init, 0);
}

}  // namespace
}  // namespace simdriver
