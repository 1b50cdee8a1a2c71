// Tests of our vector kernels: each operation bit for bit against the library's serial one,
// and whole integrations bit for bit with and without them.
#include "platform/nvector_fast.h"

#include <gtest/gtest.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/integrator.h"
#include "tests/support/function_system.h"

namespace simdriver {
namespace {

// What the test right-hand sides read and count in, standing for a run.
struct TestRun {
  std::vector<double> PARAMVALUES;
};

// The length of every vector in the fixture. ReductionsMatch puts a NaN at index 40, so it must
// stay above that.
constexpr sunindextype kLength = 83;

// Stricter than == for zeros, since 0.0 and -0.0 differ, and usable for NaNs, since a NaN matches
// another with the same bits.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Two families of serial vectors, the library's and ours, holding the same numbers.
class VectorOps : public ::testing::Test {
 protected:
  // These two vectors serve only as patterns to clone. The table is replaced before any clone is
  // made, so each clone of ours_ carries our kernels.
  void SetUp() override {
    ASSERT_EQ(SUNContext_Create(nullptr, &context_), 0);
    library_ = N_VNew_Serial(kLength, context_);
    ours_ = N_VNew_Serial(kLength, context_);
    use_fast_vector_ops(ours_);
  }
  // The vectors were created in the context, so they go before it.
  void TearDown() override {
    for (N_Vector v : vectors_) N_VDestroy(v);
    N_VDestroy(library_);
    N_VDestroy(ours_);
    SUNContext_Free(&context_);
  }

  // A pair of vectors (library, ours) with the same contents.
  struct Pair {
    // Only handles: copying a Pair does not copy its numbers, and vectors_ keeps the handles that
    // TearDown destroys.
    N_Vector library, ours;
  };
  // A clone has its own storage but not the pattern's contents, so the values are written into
  // both. There must be no more than kLength of them.
  Pair pair(const std::vector<double>& values) {
    Pair p{N_VClone(library_), N_VClone(ours_)};
    vectors_.push_back(p.library);
    vectors_.push_back(p.ours);
    std::copy(values.begin(), values.end(), N_VGetArrayPointer(p.library));
    std::copy(values.begin(), values.end(), N_VGetArrayPointer(p.ours));
    return p;
  }
  // Random numbers of mixed sign and size, with some exact zeros and ones.
  std::vector<double> random_values() {
    std::uniform_real_distribution<double> u(-1, 1);
    std::uniform_int_distribution<int> e(-8, 8);
    std::vector<double> v(kLength);
    // The power of two spreads the sizes over factors from 1/256 to 256. As u covers -1 to 1,
    // about one number in twenty becomes 0 and about one in forty becomes 1.
    for (double& x : v) {
      x = u(rng_) * std::ldexp(1.0, e(rng_));
      if (u(rng_) > 0.9) x = 0;
      if (u(rng_) > 0.95) x = 1;
    }
    return v;
  }
  Pair random_pair() { return pair(random_values()); }

  // A failed ASSERT leaves only this helper; the calling test goes on to its next check.
  static void expect_same(const Pair& p, const std::string& what) {
    const double* a = N_VGetArrayPointer(p.library);
    const double* b = N_VGetArrayPointer(p.ours);
    for (sunindextype i = 0; i < kLength; ++i)
      ASSERT_TRUE(same_bits(a[i], b[i])) << what << " element " << i << ": library " << a[i]
                                         << ", ours " << b[i];
  }

  SUNContext context_ = nullptr;
  N_Vector library_ = nullptr, ours_ = nullptr;
  std::vector<N_Vector> vectors_;
  // A fixed seed, and a new fixture object for each test, so a test sees the same numbers on every
  // run.
  std::mt19937_64 rng_{20240611};
};

TEST_F(VectorOps, OursReplaceTheTableAndClonesInheritIt) {
  N_Vector clone = N_VClone(ours_);
  // The tables must differ between the two patterns; otherwise the comparisons below would test
  // the library against itself.
  EXPECT_NE(ours_->ops->nvlinearsum, library_->ops->nvlinearsum);
  EXPECT_EQ(clone->ops->nvlinearsum, ours_->ops->nvlinearsum);
  EXPECT_EQ(clone->ops->nvwrmsnorm, ours_->ops->nvwrmsnorm);
  EXPECT_EQ(N_VGetVectorID(clone), SUNDIALS_NVEC_SERIAL);  // solvers still accept it
  EXPECT_EQ(clone->ops->nvlinearcombination, nullptr);     // fused operations stay off
  EXPECT_EQ(clone->ops->nvscaleaddmulti, nullptr);
  N_VDestroy(clone);
}

// Every special case of z = a x + b y rounds in its own way; each must match, also when z is
// x or y.
TEST_F(VectorOps, LinearSumMatchesInEveryCase) {
  // Together the pairs reach each branch of linear_sum: 1 and -1 the unit cases, 2 with 2 and 2
  // with -2 the equal and opposite ones, 2 with 0.3 the general loop. With three targets that
  // makes 8 * 8 * 3 = 192 combinations.
  const double coefficients[] = {1, -1, 0, 2, -2, 0.3, -0.3, 1e-300};
  enum Target { kFresh, kIsX, kIsY };
  for (const double a : coefficients) {
    for (const double b : coefficients) {
      for (const Target target : {kFresh, kIsX, kIsY}) {
        const std::string what = "a = " + std::to_string(a) + ", b = " + std::to_string(b) +
                                 ", target " + std::to_string(target);
        Pair x = random_pair(), y = random_pair(), z = random_pair();
        // Copies handles, so out is the very vector x or y and the pointer comparisons in
        // linear_sum see the alias.
        Pair out = target == kIsX ? x : target == kIsY ? y : z;
        N_VLinearSum(a, x.library, b, y.library, out.library);
        N_VLinearSum(a, x.ours, b, y.ours, out.ours);
        expect_same(out, what);
      }
    }
  }
}

TEST_F(VectorOps, ElementwiseOperationsMatch) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Pair x = random_pair(), y = random_pair(), z = random_pair();
    // Rounds 0 and 1 give 1 and -1, the special cases of scale; rounds 2 and 3 give 1.4 and 2.1.
    const double c = round % 4 == 0 ? 1.0 : round % 4 == 1 ? -1.0 : 0.7 * round;
    N_VScale(c, x.library, z.library);
    N_VScale(c, x.ours, z.ours);
    expect_same(z, "scale");
    // The same coefficient in place, which takes the scale_by path even for 1 and -1.
    N_VScale(c, z.library, z.library);
    N_VScale(c, z.ours, z.ours);
    expect_same(z, "scale in place");
    N_VConst(c, z.library);
    N_VConst(c, z.ours);
    expect_same(z, "const");
    N_VProd(x.library, y.library, z.library);
    N_VProd(x.ours, y.ours, z.ours);
    expect_same(z, "prod");
    // Zeros in y produce infinities, and 0 / 0 a NaN; expect_same compares bits, so these are
    // checked like ordinary numbers.
    N_VDiv(x.library, y.library, z.library);
    N_VDiv(x.ours, y.ours, z.ours);
    expect_same(z, "div");
    N_VAbs(x.library, z.library);
    N_VAbs(x.ours, z.ours);
    expect_same(z, "abs");
    N_VInv(x.library, z.library);
    N_VInv(x.ours, z.ours);
    expect_same(z, "inv");
    N_VAddConst(x.library, c, z.library);
    N_VAddConst(x.ours, c, z.ours);
    expect_same(z, "addconst");
    N_VCompare(0.5, x.library, z.library);
    N_VCompare(0.5, x.ours, z.ours);
    expect_same(z, "compare");
    // Filled with known numbers first, because the inverse test leaves the elements with x = 0
    // untouched and the comparison covers those as well.
    Pair w = random_pair();
    EXPECT_EQ(N_VInvTest(x.library, w.library), N_VInvTest(x.ours, w.ours));
    expect_same(w, "invtest");
    // Odd rounds demand x > 0 and even rounds x <= 0, so both the strict and the non-strict rule
    // are exercised.
    Pair constraints = pair(std::vector<double>(kLength, round % 2 ? 2.0 : -1.0));
    EXPECT_EQ(N_VConstrMask(constraints.library, x.library, z.library),
              N_VConstrMask(constraints.ours, x.ours, z.ours));
    expect_same(z, "constrmask");
  }
}

TEST_F(VectorOps, ReductionsMatch) {
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The mask is random too: components with id zero or negative are left out of the masked sums.
    Pair x = random_pair(), w = random_pair(), id = random_pair();
    struct Case {
      const char* name;
      double library, ours;
    };
    const Case cases[] = {
        {"dotprod", N_VDotProd(x.library, w.library), N_VDotProd(x.ours, w.ours)},
        {"maxnorm", N_VMaxNorm(x.library), N_VMaxNorm(x.ours)},
        {"wrmsnorm", N_VWrmsNorm(x.library, w.library), N_VWrmsNorm(x.ours, w.ours)},
        {"wrmsnormmask", N_VWrmsNormMask(x.library, w.library, id.library),
         N_VWrmsNormMask(x.ours, w.ours, id.ours)},
        {"min", N_VMin(x.library), N_VMin(x.ours)},
        {"wl2norm", N_VWL2Norm(x.library, w.library), N_VWL2Norm(x.ours, w.ours)},
        {"l1norm", N_VL1Norm(x.library), N_VL1Norm(x.ours)},
        {"minquotient", N_VMinQuotient(x.library, w.library), N_VMinQuotient(x.ours, w.ours)},
        {"wsqrsumlocal", N_VWSqrSumLocal(x.library, w.library), N_VWSqrSumLocal(x.ours, w.ours)},
        {"wsqrsummasklocal", N_VWSqrSumMaskLocal(x.library, w.library, id.library),
         N_VWSqrSumMaskLocal(x.ours, w.ours, id.ours)},
    };
    for (const Case& c : cases)
      EXPECT_TRUE(same_bits(c.library, c.ours))
          << c.name << ": library " << c.library << ", ours " << c.ours;
  }
  // A NaN passes through the norms alike.
  std::vector<double> values = random_values();
  // An index well inside the vector, so the NaN has to survive the additions that follow it.
  values[40] = std::numeric_limits<double>::quiet_NaN();
  Pair x = pair(values), w = random_pair();
  EXPECT_TRUE(std::isnan(N_VWrmsNorm(x.ours, w.ours)));
  EXPECT_TRUE(same_bits(N_VWrmsNorm(x.library, w.library), N_VWrmsNorm(x.ours, w.ours)));
}

// The weighted max norm against the plain loop, at every length up to 12 and at the model's
// (the vector code has a tail for each remainder), and a NaN at every position fails it.
TEST(WeightedMaxNorm, IsThePlainLoopsBitsAndANaNAnywhereGivesNaN) {
  SUNContext context = nullptr;
  ASSERT_EQ(SUNContext_Create(nullptr, &context), 0);
  std::mt19937_64 rng(20261225);
  std::uniform_real_distribution<double> u(-1, 1);
  // Values reach 2^300 and weights, with the exponent halved, 2^150. Their product stays far below
  // the overflow limit near 2^1024, so infinite products come from the infinities planted below.
  std::uniform_int_distribution<int> e(-300, 300);
  const double inf = std::numeric_limits<double>::infinity();
  for (const sunindextype n : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 83}) {
    N_Vector x = N_VNew_Serial(n, context), w = N_VNew_Serial(n, context);
    double *xd = N_VGetArrayPointer(x), *wd = N_VGetArrayPointer(w);
    // Captures by reference, so each call reads the current contents. std::max(m, NaN) keeps m, so
    // this loop is a reference only for data without NaN.
    const auto plain = [&] {
      double m = 0;
      for (sunindextype i = 0; i < n; ++i) m = std::max(m, std::fabs(xd[i] * wd[i]));
      return m;
    };
    for (int round = 0; round < 200; ++round) {
      for (sunindextype i = 0; i < n; ++i) {
        xd[i] = u(rng) * std::ldexp(1.0, e(rng));
        wd[i] = std::fabs(u(rng)) * std::ldexp(1.0, e(rng) / 2);
        // Even rounds plant -0.0 and odd rounds 0.0. The bit comparison would catch a sign bit
        // left in the result.
        if (u(rng) > 0.8) xd[i] = round % 2 == 0 ? -0.0 : 0.0;  // zero products of either sign
        if (u(rng) > 0.97) xd[i] = u(rng) > 0 ? inf : -inf;
      }
      const double ours = weighted_max_norm(x, w), expected = plain();
      ASSERT_TRUE(same_bits(ours, expected))
          << "length " << n << ", round " << round << ": " << ours << ", plain loop " << expected;
    }
    for (sunindextype k = 0; k < n; ++k) {
      // With everything else at 1, only position k can produce a NaN, so each lane and each tail
      // step is tested by itself.
      for (sunindextype i = 0; i < n; ++i) xd[i] = wd[i] = 1;
      xd[k] = k % 2 == 0 ? std::numeric_limits<double>::quiet_NaN() : inf;
      wd[k] = k % 2 == 0 ? 1 : 0;  // inf * 0 is NaN as well
      EXPECT_TRUE(std::isnan(weighted_max_norm(x, w))) << "length " << n << ", NaN at " << k;
    }
    N_VDestroy(x);
    N_VDestroy(w);
  }
  SUNContext_Free(&context);
}

// A nonlinear stiff system (Robertson's kinetics, three species) and a chain of 40 coupled
// nonlinear decays, integrated with and without our vectors: the recorded runs are identical.
void robertson(TestRun&, double, const double* y, std::size_t, double* dydt) {
  // The third derivative is set before the second, which is computed from the other two so that
  // the three sum to zero up to rounding.
  dydt[0] = -0.04 * y[0] + 1e4 * y[1] * y[2];
  dydt[2] = 3e7 * y[1] * y[1];
  dydt[1] = -dydt[0] - dydt[2];
}
void chain(TestRun&, double t, const double* y, std::size_t ny, double* dydt) {
  // The decay rates grow by 10 per link, from 1 for the first to 391 for the fortieth, which makes
  // the chain stiff. Each link is fed by the square of the one before, the first by that of
  // sin(t).
  for (std::size_t i = 0; i < ny; ++i) {
    const double upstream = i == 0 ? std::sin(t) : y[i - 1];
    dydt[i] = upstream * upstream - (1.0 + 10.0 * static_cast<double>(i)) * y[i];
  }
}

TEST(FastVectors, WholeRunsAreBitIdentical) {
  struct Case {
    const char* label;
    test_support::FunctionSystem<TestRun>::Rhs rhs;
    std::vector<double> y0;
    double tf, rel_tol, abs_tol, max_step;
  };
  const Case cases[] = {
      {"Robertson", robertson, {1, 0, 0}, 1e4, 1e-4, 1e-8, 0},
      {"chain of 40", chain, std::vector<double>(40, 0.5), 30, 1e-2, 1e-3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<OdeSolution> runs;
    // The order fixes the indices below: runs[0] is without our vectors and runs[1] with them.
    for (const bool fast : {false, true}) {
      TestRun state;
      OdeOptions options;
      options.RelTol = c.rel_tol;
      options.AbsTol = c.abs_tol;
      options.MaxStep = c.max_step;
      options.Tuning.fast_vectors = fast;
      test_support::FunctionSystem<TestRun> system(c.rhs, state);
      runs.push_back(ode15s(system, {0, c.tf}, c.y0, options));
      // Stops the test at a failed run, so that the comparisons below find two complete solutions.
      ASSERT_FALSE(runs.back().failed) << runs.back().reason;
    }
    // Keeps the comparison from passing on a trivially short run.
    ASSERT_GT(runs[0].steps, 30);
    EXPECT_EQ(runs[0].steps, runs[1].steps);
    EXPECT_EQ(runs[0].rhs_evals, runs[1].rhs_evals);
    // The sizes must agree first, because memcmp reads the first run's byte count from both
    // buffers.
    ASSERT_EQ(runs[0].time.size(), runs[1].time.size());
    EXPECT_EQ(std::memcmp(runs[0].time.data(), runs[1].time.data(),
                          runs[0].time.size() * sizeof(double)), 0);
    ASSERT_EQ(runs[0].results.size(), runs[1].results.size());
    EXPECT_EQ(std::memcmp(runs[0].results.data(), runs[1].results.data(),
                          runs[0].results.size() * sizeof(double)), 0);
  }
}

}  // namespace
}  // namespace simdriver
