// Tests of the model's exact Jacobian: against central differences at random states and
// parameters, its pattern, its freedom from side effects, and integrations that use it.
#include "model/jacobian.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/model_run.h"
#include "environment/environment_names.h"
#include "environment/environment.h"
#include "model/equations.h"
#include "model/layout.h"
#include "model/tamzel03_b.h"
#include "model/output_table.h"
#include "platform/integrator.h"

namespace simdriver {
namespace {

using model::kNumParameters;
using model::kNumStates;
using model::kStates;

struct Point {
  std::vector<double> y, P;
  double force;
};

// States of either sign around the model's scale, parameters spread over three decades.
Point random_point(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> state(-0.2, 2.0), exponent(-1.5, 1.5), light(0, 1);
  Point p{std::vector<double>(kNumStates), std::vector<double>(kNumParameters), light(rng)};
  for (double& v : p.y) v = state(rng);
  for (double& v : p.P) v = std::pow(10.0, exponent(rng));
  return p;
}

std::vector<double> derivatives(const Point& p, const std::vector<double>& y) {
  std::vector<double> dydt(kNumStates);
  model::equations<double>(y.data(), p.P.data(), p.force, dydt.data());
  return dydt;
}

// The dense Jacobian by central differences, column by column.
std::vector<std::vector<double>> central_differences(const Point& p) {
  std::vector<std::vector<double>> J(kNumStates, std::vector<double>(kNumStates));
  for (std::size_t j = 0; j < kNumStates; ++j) {
    const double h = 1e-5 * std::max(1.0, std::fabs(p.y[j]));
    std::vector<double> up = p.y, down = p.y;
    up[j] += h;
    down[j] -= h;
    const std::vector<double> fu = derivatives(p, up), fd = derivatives(p, down);
    for (std::size_t i = 0; i < kNumStates; ++i) J[i][j] = (fu[i] - fd[i]) / (up[j] - down[j]);
  }
  return J;
}

TEST(ModelJacobian, MatchesCentralDifferencesAndNothingLiesOutsideThePattern) {
  const SparsityPattern& pattern = model::jacobian_pattern();
  ASSERT_EQ(pattern.n, kNumStates);
  std::mt19937_64 rng(12345);
  std::vector<bool> ever_nonzero(pattern.nonzeros(), false);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("random point " + std::to_string(round));
    const Point p = random_point(rng);
    std::vector<double> values(pattern.nonzeros(), -999);
    model::jacobian_values(p.y.data(), p.P.data(), p.force, values.data());
    const std::vector<std::vector<double>> fd = central_differences(p);
    for (std::size_t i = 0; i < kNumStates; ++i) {
      double row_scale = 0;
      for (std::size_t j = 0; j < kNumStates; ++j) row_scale = std::max(row_scale, std::fabs(fd[i][j]));
      for (std::size_t j = 0; j < kNumStates; ++j) {
        const std::int64_t k = pattern.find(i, j);
        if (k < 0) {
          // A derivative that does not read y(j) is unchanged by it, to the bit.
          EXPECT_EQ(fd[i][j], 0.0) << "d " << kStates[i].name << " / d " << kStates[j].name
                                   << " lies outside the pattern";
          continue;
        }
        const double exact = values[static_cast<std::size_t>(k)];
        ever_nonzero[static_cast<std::size_t>(k)] = ever_nonzero[static_cast<std::size_t>(k)] || exact != 0;
        // Significant entries agree to 1e-6 relative; the rest to 1e-6 of the row's largest.
        const double allowed = std::fabs(exact) > 1e-3 * row_scale ? 1e-6 * std::fabs(exact)
                                                                   : 1e-6 * row_scale;
        EXPECT_NEAR(exact, fd[i][j], allowed)
            << "d " << kStates[i].name << " / d " << kStates[j].name;
      }
    }
  }
  // Every entry of the pattern is a real dependence, seen nonzero somewhere.
  for (std::size_t k = 0; k < ever_nonzero.size(); ++k) EXPECT_TRUE(ever_nonzero[k]) << "entry " << k;
}

TEST(ModelJacobian, PatternAndColouringFitTheModel) {
  const SparsityPattern& pattern = model::jacobian_pattern();
  const ColumnColouring& colouring = model::jacobian_colouring();
  for (std::size_t j = 0; j < kNumStates; ++j)
    EXPECT_GE(pattern.find(j, j), 0) << "diagonal of " << kStates[j].name;
  // Far sparser than dense, which is what makes the sparse solver pay.
  EXPECT_LT(pattern.nonzeros(), kNumStates * kNumStates / 4);
  // Colours never meet in a row.
  for (std::size_t i = 0; i < kNumStates; ++i) {
    std::vector<int> seen(colouring.colours, 0);
    for (std::size_t j = 0; j < kNumStates; ++j)
      if (pattern.find(i, j) >= 0) {
        EXPECT_EQ(++seen[colouring.colour[j]], 1) << "row " << i;
      }
  }
  EXPECT_LT(colouring.colours, kNumStates);
}

// A run's prepared inputs with every environment value at its default, no perturbation and
// no output required.
PreparedInputs prepared() {
  PreparedInputs in;
  in.modelname = "tamzel03_b";
  in.ENVVALUES.assign(environment::kNumEnvironmentValues, 1.0);
  test_support::set_environment(in, "perturbed_parameter", 0);
  in.PARAMVALUES.assign(kNumParameters, 0.0);
  in.OPREQUIRED.assign(model::kNumOutputs, 0.0);
  return in;
}

// The Jacobian of the model as the run evaluates it uses the light level and the perturbed
// parameters in force at t, and leaves FORCE and OUTPUT as the last evaluation left them.
TEST(ModelJacobian, RunModelUsesLightAndPerturbationWithoutSideEffects) {
  std::mt19937_64 rng(99);
  const Point p = random_point(rng);
  test_support::ModelRun s;
  s.inputs = prepared();
  s.scratch.OUTPUT.assign(model::kNumOutputs, 0.0);
  s.inputs.PARAMVALUES = p.P;
  s.inputs.OPREQUIRED.assign(model::kNumOutputs, 1.0);
  // A light pulse over [0, 100); trRo tripled over [5, 10).
  for (const auto& [name, value] :
       {std::pair<const char*, double>{"pulse_start", 0}, {"pulse_end", 100}, {"pulse_level", 0.6},
        {"perturbed_parameter", model::param::trRo + 1}, {"perturbation_factor", 3},
        {"perturbation_start", 5}, {"perturbation_end", 10}})
    test_support::set_environment(s.inputs, name, value);
  const double t = 7;
  std::vector<double> dydt(kNumStates);
  s.run_model().evaluate(50, p.y.data(), kNumStates, dydt.data());  // outside the window
  const double force_before = s.scratch.FORCE;
  const std::vector<double> output_before = s.scratch.OUTPUT;

  std::vector<double> values(model::jacobian_pattern().nonzeros());
  s.run_model().jacobian_values(t, p.y.data(), kNumStates, values.data());
  EXPECT_EQ(s.scratch.FORCE, force_before);
  EXPECT_EQ(s.scratch.OUTPUT, output_before);

  std::vector<double> perturbed = p.P;
  perturbed[model::param::trRo] *= 3;
  std::vector<double> expected(values.size()), unperturbed(values.size());
  model::jacobian_values(p.y.data(), perturbed.data(), 0.6, expected.data());
  model::jacobian_values(p.y.data(), p.P.data(), 0.6, unperturbed.data());
  EXPECT_EQ(values, expected);
  EXPECT_NE(values, unperturbed);  // trRo enters d(MnRo)/dG and d(MnRo)/dGRv
}

// The entrained example's settings, read from the shipped example.
struct Example {
  PreparedInputs inputs = prepared();
  std::vector<double> y0 = std::vector<double>(kNumStates, 0.0);
  double tmax = 0;
};

Example entrained_example() {
  const std::string source(__FILE__);
  const std::string root = source.substr(0, source.rfind("/model/"));
  std::ifstream in(root + "/examples/entrained/tamzel03_b.vals");
  EXPECT_TRUE(in.good()) << "cannot read the entrained example";
  Example e;
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq);
    const double value = std::stod(line.substr(eq + 1));
    for (std::size_t k = 0; k < kNumStates; ++k)
      if (kStates[k].name == name) e.y0[k] = value;
    for (std::size_t k = 0; k < kNumParameters; ++k)
      if (model::kParameters[k].name == name) e.inputs.PARAMVALUES[k] = value;
    for (std::size_t k = 0; k < environment::kNumEnvironmentValues; ++k)
      if (environment::kEnvironment[k].name == name) e.inputs.ENVVALUES[k] = value;
  }
  e.tmax = Environment(e.inputs.ENVVALUES, e.inputs.modelname).run_length();
  return e;
}

OdeSolution integrate(const Example& e, double rel_tol, double abs_tol, bool exact_jacobian,
                      bool fast_vectors) {
  test_support::ModelRun run;
  run.inputs = e.inputs;
  run.scratch.OUTPUT.assign(model::kNumOutputs, 0.0);
  OdeOptions options;
  options.MaxStep = 1;
  options.RelTol = rel_tol;
  options.AbsTol = abs_tol;
  options.Tuning.dense_difference_quotients = !exact_jacobian;
  options.Tuning.fast_vectors = fast_vectors;
  OdeSolution sol = ode15s(run.run_model(), {0, e.tmax}, e.y0, options);
  EXPECT_FALSE(sol.failed) << sol.reason;
  return sol;
}

// For each day in [first_day, last_day), the time of the largest recorded value of state s:
// the daily peak, free of the small wiggles a loose tolerance leaves on the way.
std::vector<double> daily_peak_times(const OdeSolution& sol, std::size_t s, int first_day,
                                     int last_day) {
  std::vector<double> peaks;
  for (int day = first_day; day < last_day; ++day) {
    double best = -1e300, when = -1;
    for (std::size_t i = 0; i < sol.time.size(); ++i) {
      if (sol.time[i] < 24.0 * day || sol.time[i] >= 24.0 * (day + 1)) continue;
      if (sol.results[i * sol.ny + s] > best) best = sol.results[i * sol.ny + s], when = sol.time[i];
    }
    peaks.push_back(when);
  }
  return peaks;
}

class EntrainedRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    example_ = new Example(entrained_example());
    reference_ = new OdeSolution(integrate(*example_, 1e-7, 1e-9, false, true));
  }
  static void TearDownTestSuite() {
    delete reference_;
    delete example_;
  }
  static Example* example_;
  static OdeSolution* reference_;
};
Example* EntrainedRun::example_ = nullptr;
OdeSolution* EntrainedRun::reference_ = nullptr;

// At the run's tolerances both linear solvers give a valid solution: on each entrained day
// the peak of nuclear Po mRNA lies within 0.75 h of a tight reference's.
TEST_F(EntrainedRun, ExactJacobianRunIsAsValidAsTheDenseOne) {
  ASSERT_EQ(example_->tmax, 360);
  const std::vector<double> reference = daily_peak_times(*reference_, model::state::MnPo, 4, 10);
  for (const double t : reference) {
    // Locked to the light: about 7.3 h after lights-on, well inside its day.
    EXPECT_NEAR(std::fmod(t, 24.0), 7.3, 1.0) << "reference peak at " << t;
  }
  for (const bool exact : {true, false}) {
    SCOPED_TRACE(exact ? "exact sparse Jacobian" : "dense difference quotients");
    const OdeSolution run = integrate(*example_, 0.01, 0.001, exact, true);
    EXPECT_EQ(run.time.back(), 360);
    const std::vector<double> peaks = daily_peak_times(run, model::state::MnPo, 4, 10);
    for (std::size_t k = 0; k < peaks.size(); ++k)
      EXPECT_NEAR(peaks[k], reference[k], 0.75) << "day " << k + 4;
  }
}

// Our vector kernels change nothing: every recorded time and state is the same, to the bit.
TEST_F(EntrainedRun, FastVectorsGiveABitIdenticalRun) {
  for (const bool exact : {true, false}) {
    SCOPED_TRACE(exact ? "exact sparse Jacobian" : "dense difference quotients");
    const OdeSolution library = integrate(*example_, 0.01, 0.001, exact, false);
    const OdeSolution ours = integrate(*example_, 0.01, 0.001, exact, true);
    EXPECT_EQ(library.steps, ours.steps);
    EXPECT_EQ(library.rhs_evals, ours.rhs_evals);
    ASSERT_EQ(library.time.size(), ours.time.size());
    ASSERT_EQ(library.results.size(), ours.results.size());
    EXPECT_EQ(std::memcmp(library.time.data(), ours.time.data(), ours.time.size() * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(library.results.data(), ours.results.data(),
                          ours.results.size() * sizeof(double)), 0);
  }
}

}  // namespace
}  // namespace simdriver
