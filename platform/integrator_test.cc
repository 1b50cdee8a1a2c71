// Tests of the stiff integrator: output calls, accuracy, MaxStep, failures and stiffness.
#include "platform/integrator.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "platform/error.h"
#include "tests/support/function_system.h"

namespace simdriver {
namespace {

// What the test right-hand sides read and count in, standing for a run.
struct TestRun {
  std::vector<double> PARAMVALUES;
};

using Rhs = test_support::FunctionSystem<TestRun>::Rhs;

// ode15s on the right-hand side `rhs` of the test run `state`.
OdeSolution integrate(Rhs rhs, TestRun& state, std::array<double, 2> tspan,
                      std::span<const double> y0, const OdeOptions& options) {
  test_support::FunctionSystem<TestRun> system(rhs, state);
  return ode15s(system, tspan, y0, options);
}

struct Call {
  std::string flag;
  double t;
  std::vector<double> y;
};

// Keeps every output call; can stop or throw at a chosen step call.
struct Recorder final : OutputFunction {
  std::vector<Call> calls;
  int stop_at_step = -1;
  int throw_at_step = -1;
  int steps_seen = 0;

  int output(double t, const double* y, std::size_t ny, std::string_view flag) override {
    calls.push_back({std::string(flag), t, std::vector<double>(y, y + ny)});
    if (!flag.empty()) return 0;
    ++steps_seen;
    if (steps_seen == throw_at_step) throw Error("recorder full");
    return steps_seen == stop_at_step ? 1 : 0;
  }

  OdeOptions options(double rel_tol, double abs_tol, double max_step) {
    OdeOptions o;
    o.OutputFcn = this;
    o.RelTol = rel_tol;
    o.AbsTol = abs_tol;
    o.MaxStep = max_step;
    return o;
  }

  int count(std::string_view flag) const {
    int n = 0;
    for (const Call& c : calls) n += c.flag == flag ? 1 : 0;
    return n;
  }
};

// y' = -k y with k taken from the run state, so the state is seen to reach the model.
void decay(TestRun& state, double, const double* y, std::size_t ny, double* dydt) {
  for (std::size_t i = 0; i < ny; ++i) dydt[i] = -state.PARAMVALUES[0] * y[i];
}

// y0' = cos t; y1' = -y1 + y2; y2' = -2 y2 from (0, 1, 1): sin t, 2e^-t - e^-2t, e^-2t.
void closed_form(TestRun&, double t, const double* y, std::size_t, double* dydt) {
  dydt[0] = std::cos(t);
  dydt[1] = -y[1] + y[2];
  dydt[2] = -2.0 * y[2];
}
std::vector<double> closed_form_exact(double t) {
  return {std::sin(t), 2.0 * std::exp(-t) - std::exp(-2.0 * t), std::exp(-2.0 * t)};
}

// y' = y^2 from y(0) = 1: y = 1 / (1 - t), infinite at t = 1.
void blow_up(TestRun&, double, const double* y, std::size_t, double* dydt) { dydt[0] = y[0] * y[0]; }

// y' = -y until the evaluation budget in PARAMVALUES[0] runs out, NaN after: no step
// size can help, so CVODE itself gives up.
void turns_nan(TestRun& state, double, const double* y, std::size_t, double* dydt) {
  state.PARAMVALUES[0] -= 1;
  dydt[0] = state.PARAMVALUES[0] > 0 ? -y[0] : std::nan("");
}

void throws_after_half(TestRun&, double t, const double* y, std::size_t, double* dydt) {
  if (t > 0.5) throw Error("model failed at t > 0.5");
  dydt[0] = -y[0];
}

// A = P diag(-1, -1e4) P^-1 with P = [1 1; 1 -1]: eigenvalues -1 and -1e4, coupled.
void stiff_linear(TestRun&, double, const double* y, std::size_t, double* dydt) {
  dydt[0] = 0.5 * ((-1.0 - 1e4) * y[0] + (-1.0 + 1e4) * y[1]);
  dydt[1] = 0.5 * ((-1.0 + 1e4) * y[0] + (-1.0 - 1e4) * y[1]);
}

TEST(Ode15s, CallSequenceAndRecordedSteps) {
  TestRun state;
  state.PARAMVALUES = {0.3};
  Recorder rec;
  const std::vector<double> y0 = {2.0, -1.0};
  const double t0 = 0.5, tf = 7.3, max_step = 1.0;
  const OdeSolution sol = integrate(decay, state, {t0, tf}, y0, rec.options(1e-3, 1e-6, max_step));

  ASSERT_FALSE(sol.failed) << sol.reason;
  EXPECT_EQ(sol.ny, 2u);
  const std::size_t n = sol.time.size();
  ASSERT_GE(n, 7u);  // at least ceil(6.8 / MaxStep) steps
  ASSERT_EQ(sol.results.size(), n * 2);
  ASSERT_EQ(rec.calls.size(), n + 2);

  EXPECT_EQ(rec.calls.front().flag, "init");
  EXPECT_EQ(rec.calls.front().t, t0);
  EXPECT_EQ(rec.calls.front().y, y0);
  EXPECT_GT(sol.time.front(), t0);
  EXPECT_EQ(sol.time.back(), tf);  // exactly, not merely close
  double previous = t0;
  for (std::size_t i = 0; i < n; ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    const Call& c = rec.calls[i + 1];
    EXPECT_EQ(c.flag, "");
    EXPECT_EQ(c.t, sol.time[i]);
    EXPECT_EQ(c.y, std::vector<double>(sol.results.begin() + 2 * i, sol.results.begin() + 2 * i + 2));
    EXPECT_GT(sol.time[i], previous);
    EXPECT_LE(sol.time[i] - previous, max_step * (1 + 1e-12));
    previous = sol.time[i];
  }
  const Call& done = rec.calls.back();
  EXPECT_EQ(done.flag, "done");
  EXPECT_EQ(done.t, tf);
  EXPECT_EQ(done.y, rec.calls[n].y);
  EXPECT_EQ(rec.count("init"), 1);
  EXPECT_EQ(rec.count("done"), 1);

  EXPECT_EQ(sol.t_reached, tf);
  EXPECT_EQ(sol.steps, static_cast<long>(n));
  EXPECT_GT(sol.rhs_evals, sol.steps);
  EXPECT_NEAR(sol.results[2 * n - 2], 2.0 * std::exp(-0.3 * (tf - t0)), 2e-2);  // k from the run state
}

TEST(Ode15s, FollowsClosedFormWithinTolerances) {
  struct Case {
    const char* label;
    double rel_tol, abs_tol, max_step;
  };
  const Case cases[] = {
      {"run settings", 1e-2, 1e-3, 1.0},
      {"default tolerances", 1e-3, 1e-6, 0.0},
      {"tight", 1e-6, 1e-9, 0.0},
  };
  // The tolerances bound each step's local error; over the run the global error may grow
  // to a few times RelTol * peak + AbsTol, with every component's peak 1 here.
  constexpr double kGrowth = 10.0;
  long previous_steps = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestRun state;
    Recorder rec;
    const OdeSolution sol = integrate(closed_form, state, {0.0, 10.0}, std::vector<double>{0, 1, 1},
                                   rec.options(c.rel_tol, c.abs_tol, c.max_step));
    ASSERT_FALSE(sol.failed) << sol.reason;
    const double allowed = kGrowth * (c.rel_tol + c.abs_tol);
    for (std::size_t i = 0; i < sol.time.size(); ++i) {
      const std::vector<double> exact = closed_form_exact(sol.time[i]);
      for (std::size_t s = 0; s < exact.size(); ++s) {
        EXPECT_NEAR(sol.results[3 * i + s], exact[s], allowed) << "state " << s << " at t = " << sol.time[i];
      }
    }
    // Tighter tolerances must cost more steps: the tolerances reach CVODE.
    EXPECT_GT(sol.steps, previous_steps);
    previous_steps = sol.steps;
  }
}

TEST(Ode15s, HonoursMaxStep) {
  struct Case {
    const char* label;
    double max_step;
  };
  // Unbounded, the decay settles and CVODE takes steps far longer than 2.
  const Case cases[] = {{"no limit", 0.0}, {"0.5", 0.5}, {"2", 2.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestRun state;
    state.PARAMVALUES = {1.0};
    Recorder rec;
    const double tf = 60.0;
    const OdeSolution sol =
        integrate(decay, state, {0.0, tf}, std::vector<double>{1.0}, rec.options(1e-3, 1e-6, c.max_step));
    ASSERT_FALSE(sol.failed) << sol.reason;
    double longest = sol.time.front();
    for (std::size_t i = 1; i < sol.time.size(); ++i) {
      longest = std::max(longest, sol.time[i] - sol.time[i - 1]);
    }
    if (c.max_step > 0) {
      EXPECT_LE(longest, c.max_step * (1 + 1e-12));
      EXPECT_GE(sol.time.size(), static_cast<std::size_t>(tf / c.max_step));
    } else {
      EXPECT_GT(longest, 5.0);
    }
    EXPECT_EQ(sol.time.back(), tf);
  }
}

TEST(Ode15s, FailureKeepsWhatWasRecordedAndMakesTheFinalCall) {
  struct Case {
    const char* label;
    Rhs rhs;
    double tf, rel_tol, abs_tol;
    const char* reason_start;
    double t_min, t_max;  // where the run must stop
  };
  // The blow-up leaves CVODE crawling at roundoff; the NaN right-hand side makes it give up.
  const Case cases[] = {
      {"y' = y^2 blows up at t = 1", blow_up, 2.0, 1e-10, 1e-12, "the step size collapsed at t = ", 0.99,
       1.0 + 1e-6},
      {"right-hand side turns NaN", turns_nan, 10.0, 1e-3, 1e-6, "CV_CONV_FAILURE: At t = ", 0.5, 10.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestRun state;
    state.PARAMVALUES = {30};
    Recorder rec;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const OdeSolution sol = integrate(c.rhs, state, {0.0, c.tf}, std::vector<double>{1.0},
                                   rec.options(c.rel_tol, c.abs_tol, 0.0));
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(sol.failed);
    EXPECT_EQ(err, "") << "CVODE must not print";
    EXPECT_EQ(out, "");
    EXPECT_EQ(sol.reason.rfind(c.reason_start, 0), 0u) << sol.reason;
    ASSERT_FALSE(sol.time.empty());
    EXPECT_GT(sol.t_reached, c.t_min);
    EXPECT_LT(sol.t_reached, c.t_max);
    EXPECT_EQ(sol.t_reached, sol.time.back());
    // Everything reached is kept and closed by one final call at the last accepted point.
    ASSERT_EQ(rec.calls.size(), sol.time.size() + 2);
    EXPECT_EQ(rec.count("done"), 1);
    EXPECT_EQ(rec.calls.back().flag, "done");
    EXPECT_EQ(rec.calls.back().t, sol.t_reached);
    EXPECT_EQ(rec.calls.back().y, rec.calls[rec.calls.size() - 2].y);
  }
}

TEST(Ode15s, ErrorFromRightHandSidePropagatesWithoutFinalCall) {
  TestRun state;
  Recorder rec;
  try {
    integrate(throws_after_half, state, {0.0, 2.0}, std::vector<double>{1.0}, rec.options(1e-3, 1e-6, 0.1));
    FAIL() << "no Error thrown";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "model failed at t > 0.5");
  }
  EXPECT_EQ(rec.count("init"), 1);
  EXPECT_GE(rec.count(""), 1);
  EXPECT_EQ(rec.count("done"), 0);
}

TEST(Ode15s, OutputFunctionCanThrowOrStop) {
  TestRun state;
  state.PARAMVALUES = {1.0};
  {
    SCOPED_TRACE("throws at the third step");
    Recorder rec;
    rec.throw_at_step = 3;
    EXPECT_THROW(integrate(decay, state, {0.0, 5.0}, std::vector<double>{1.0}, rec.options(1e-3, 1e-6, 0.1)),
                 Error);
    EXPECT_EQ(rec.count(""), 3);
    EXPECT_EQ(rec.count("done"), 0);
  }
  {
    SCOPED_TRACE("asks to stop at the third step");
    Recorder rec;
    rec.stop_at_step = 3;
    const OdeSolution sol =
        integrate(decay, state, {0.0, 5.0}, std::vector<double>{1.0}, rec.options(1e-3, 1e-6, 0.1));
    EXPECT_TRUE(sol.failed);
    EXPECT_EQ(sol.time.size(), 3u);
    EXPECT_EQ(sol.t_reached, sol.time.back());
    EXPECT_EQ(rec.count("done"), 1);
    EXPECT_FALSE(sol.reason.empty());
  }
}

// Steps held just below and just above 1e-9 of the span by MaxStep: the run is stopped as a
// runaway once 100 000 steps average less than that, and only then; the other goes on until
// its output function stops it a few steps after the window has filled.
TEST(Ode15s, StopsARunawayWhoseStepsAverageBelowABillionthOfTheSpan) {
  struct Row {
    const char* label;
    double max_step;
    bool runaway;
  };
  const Row rows[] = {{"steps of 0.9e-9", 0.9e-9, true}, {"steps of 1.1e-9", 1.1e-9, false}};
  constexpr long kWindow = 100'000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TestRun state;
    state.PARAMVALUES = {1.0};
    // Stops the run a few steps after the window has filled.
    struct StopLate final : OutputFunction {
      long steps_seen = 0;
      int output(double, const double*, std::size_t, std::string_view flag) override {
        if (flag.empty()) ++steps_seen;
        return flag.empty() && steps_seen == kWindow + 10 ? 1 : 0;
      }
    } stop_late;
    OdeOptions options;
    options.RelTol = 1e-3;
    options.AbsTol = 1e-6;
    options.MaxStep = row.max_step;
    options.Tuning.keep_states = false;
    options.OutputFcn = &stop_late;
    const OdeSolution sol = integrate(decay, state, {0.0, 1.0}, std::vector<double>{1.0}, options);
    EXPECT_TRUE(sol.failed);
    if (row.runaway) {
      EXPECT_EQ(sol.time.size(), static_cast<std::size_t>(kWindow + 1));
      EXPECT_EQ(sol.reason.rfind("the mean step over the last 100000 steps, ", 0), 0u) << sol.reason;
      EXPECT_NE(sol.reason.find("is below 1e-09 of the time span"), std::string::npos) << sol.reason;
    } else {
      EXPECT_EQ(sol.time.size(), static_cast<std::size_t>(kWindow + 10));
      EXPECT_EQ(sol.reason.rfind("the output function stopped", 0), 0u) << sol.reason;
    }
    EXPECT_EQ(sol.t_reached, sol.time.back());
  }
}

TEST(Ode15s, StiffLinearSystemInFewSteps) {
  TestRun state;
  Recorder rec;
  const double tf = 100.0;
  const OdeSolution sol =
      integrate(stiff_linear, state, {0.0, tf}, std::vector<double>{2.0, 0.0}, rec.options(1e-4, 1e-8, 0.0));
  ASSERT_FALSE(sol.failed) << sol.reason;
  // An explicit method would need on the order of 1e6 steps for stability alone.
  EXPECT_LT(sol.steps, 1000);
  // y0 = P (1, 1): y(t) = (e^-t + e^-1e4t, e^-t - e^-1e4t).
  for (std::size_t i = 0; i < sol.time.size(); ++i) {
    const double t = sol.time[i];
    const double slow = std::exp(-t), fast = std::exp(-1e4 * t);
    // Peak 2: the same growth allowance as for the closed forms.
    EXPECT_NEAR(sol.results[2 * i], slow + fast, 10 * (1e-4 * 2 + 1e-8)) << "t = " << t;
    EXPECT_NEAR(sol.results[2 * i + 1], slow - fast, 10 * (1e-4 * 2 + 1e-8)) << "t = " << t;
  }
}

TEST(Ode15s, RejectsBadInput) {
  TestRun state;
  state.PARAMVALUES = {1.0};
  Recorder rec;
  const std::vector<double> y0 = {1.0};
  EXPECT_THROW(integrate(decay, state, {1.0, 1.0}, y0, rec.options(1e-3, 1e-6, 0)), Error);
  EXPECT_THROW(integrate(decay, state, {0.0, NAN}, y0, rec.options(1e-3, 1e-6, 0)), Error);
  EXPECT_THROW(integrate(decay, state, {0.0, 1.0}, std::vector<double>{}, rec.options(1e-3, 1e-6, 0)), Error);
  EXPECT_THROW(integrate(decay, state, {0.0, 1.0}, y0, rec.options(-1.0, 1e-6, 0)), Error);
  EXPECT_TRUE(rec.calls.empty());
}

// The library does not check its work vectors' allocations: with them reserved up front, a
// state too large for the memory left is a std::bad_alloc before the integration, not a crash.
TEST(Ode15s, RunsOutOfMemoryBeforeTheIntegrationNotInsideIt) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer reserves address space beyond any limit";
#else
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Room for a few 8 MB vectors beyond what the process holds, not for all of them.
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    statm >> pages;
    const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (64 << 20);
    const rlimit rl{limit, limit};
    if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(4);
    TestRun state;
    state.PARAMVALUES = {1.0};
    try {
      const std::vector<double> y0(std::size_t{1} << 20, 1.0);
      integrate(decay, state, {0.0, 1.0}, y0, OdeOptions{});
    } catch (const std::bad_alloc&) {
      _exit(0);
    } catch (...) {
      _exit(2);
    }
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: another error, 3: no error, 4: no limit";
#endif
}

}  // namespace
}  // namespace simdriver
