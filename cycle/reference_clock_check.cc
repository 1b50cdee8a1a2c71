// The engine on the built-in model and the reference parameter set, against what it does not
// use: plain simulations for the period and psi, the model's own derivatives for Z . f and
// central differences of the shooting for dtau/dp and dpsi/dp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "analysis/analysis.h"
#include "cycle/cycle.h"
#include "cycle/forward.h"
#include "cycle/run_problem.h"
#include "cycle/shooting.h"
#include "driver/program.h"
#include "driver/run.h"
#include "model/layout.h"

namespace simdriver::cycle {
namespace {

constexpr std::size_t kMarker = model::state::MnPo;

const MainInfo& program() {
  static const MainInfo info = main_info(SIMDRIVER_BUILD_MODELS_DIR);
  return info;
}

const RunInputs& reference_inputs() {
  static const RunInputs inputs = read_run_inputs(program(), SIMDRIVER_EXAMPLES_DIR "/entrained");
  return inputs;
}

// The reference run's problem, with `extra` settings after its .vals.
CycleProblem problem_with(std::vector<Setting> extra = {}) {
  Run run(program());
  run.prepare(reference_inputs(), extra);
  return cycle_problem(run, 0);
}

CycleOptions options() {
  CycleOptions o;
  o.marker = kMarker;
  o.points = 48;
  return o;
}

// The order of the parameters by |value * derivative|, largest first.
std::vector<std::size_t> ranked(const std::vector<double>& P, const std::vector<double>& d) {
  std::vector<std::size_t> order(P.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return std::fabs(P[a] * d[a]) > std::fabs(P[b] * d[b]); });
  return order;
}

// (q(p_k (1 + 1 %)) - q(p_k (1 - 1 %))) / (2 % p_k), q of the moved system.
template <class Quantity>
double central_difference(const System& base, std::size_t k, Quantity&& q) {
  double value[2];
  for (int side = 0; side < 2; ++side) {
    std::vector<double> P(base.P.begin(), base.P.end());
    P[k] *= side == 0 ? 1.01 : 0.99;
    System moved = base;
    moved.P = P;
    value[side] = q(moved);
  }
  return (value[0] - value[1]) / (0.02 * base.P[k]);
}

std::vector<double> row(const std::vector<double>& table, std::size_t k, std::size_t width) {
  return {table.begin() + static_cast<std::ptrdiff_t>(k * width),
          table.begin() + static_cast<std::ptrdiff_t>((k + 1) * width)};
}

std::vector<double> largest(const std::vector<double>& table, std::size_t width) {
  std::vector<double> m(width, 0.0);
  for (std::size_t k = 0; k < table.size(); ++k) m[k % width] = std::max(m[k % width], std::fabs(table[k]));
  return m;
}

TEST(ReferenceClock, FreeCycleAgreesWithSimulationTheModelAndDifferences) {
  CycleProblem p = problem_with();
  p.entrainment.reset();
  const CycleResult result = compute_cycle(p, options());
  const ConditionResult& r = result.free;
  ASSERT_EQ(r.status, Status::kLimitCycle) << r.message;
  const model::Model& m = *p.model;
  const std::size_t n = m.num_states();

  // The trivial multiplier, a built-in check; the next two as measured before this engine.
  EXPECT_LT(r.trivial_multiplier_error, 1e-6);
  ASSERT_GE(r.multipliers.size(), 3u);
  EXPECT_NEAR(std::abs(r.multipliers[1]), 0.512, 0.001);
  EXPECT_NEAR(std::abs(r.multipliers[2]), 0.214, 0.001);

  // The period against a plain tight simulation from the orbit's phase 0: the intervals
  // between the marker's maxima over three cycles, found as the derivative's roots.
  {
    System s;
    s.model = p.model;
    s.P = p.parameters;
    ForwardOptions o;
    o.tol = {1e-11, 1e-13};
    o.extrema_of = static_cast<int>(kMarker);
    const std::vector<double> y0 = row(r.states, 0, n);
    const ForwardResult sim = integrate_forward(s, 0, 3.5 * r.period_h, y0, o);
    std::vector<double> maxima;
    for (const Extremum& e : sim.extrema)
      if (e.maximum) maxima.push_back(e.t);
    ASSERT_GE(maxima.size(), 3u);
    for (std::size_t k = 1; k < maxima.size(); ++k)
      EXPECT_NEAR(r.period_h, maxima[k] - maxima[k - 1], 1e-5) << "cycle " << k;
  }

  // Z . f = 1 along the orbit, from the model's own derivatives at the orbit's states.
  double worst = 0;
  for (std::size_t k = 0; k < r.phase_h.size(); ++k) {
    const std::vector<double> y = row(r.states, k, n), z = row(r.z, k, n);
    std::vector<double> f(n);
    m.derivatives(y.data(), p.parameters.data(), 0, f.data());
    worst = std::max(worst, std::fabs(std::inner_product(z.begin(), z.end(), f.begin(), 0.0) - 1));
  }
  EXPECT_LT(worst, 1e-6);

  // dtau/dp against central differences of the shooting period, 6 parameters from the most to
  // the less influential: Newton from this orbit with the parameter moved by 1 %, each way.
  System base;
  base.model = p.model;
  base.P = p.parameters;
  const std::vector<double> sizes = largest(r.states, n);
  Eigen::VectorXd u(static_cast<Eigen::Index>(n + 1));
  for (std::size_t i = 0; i < n; ++i) u(static_cast<Eigen::Index>(i)) = r.states[i];
  u(static_cast<Eigen::Index>(n)) = r.period_h;
  const Tolerances tight{1e-10, 1e-12};
  const auto lu = FreeShooting(base, kMarker, sizes).jacobian(u, {1e-6, 1e-8}).partialPivLu();
  const std::vector<std::size_t> order = ranked(p.parameters, r.dtau_dp);
  for (const std::size_t rank : {0, 1, 2, 10, 30, 60}) {
    const std::size_t k = order[rank];
    const double difference = central_difference(base, k, [&](const System& moved) {
      const NewtonResult solved = solve_shooting(FreeShooting(moved, kMarker, sizes), u, tight, tight, lu);
      EXPECT_TRUE(solved.converged) << solved.why_not;
      return solved.u(static_cast<Eigen::Index>(n));
    });
    EXPECT_NEAR(r.dtau_dp[k], difference, 1e-3 * std::fabs(difference))
        << "parameter " << k + 1 << " " << reference_inputs().Parameters.names[k] << ", rank " << rank;
  }
}

TEST(ReferenceClock, EntrainedOrbitAgreesWithTheSimulatorAndDifferences) {
  const CycleProblem p = problem_with();
  const CycleResult result = compute_cycle(p, options());
  ASSERT_TRUE(result.entrained);
  const ConditionResult& e = *result.entrained;
  ASSERT_EQ(e.status, Status::kEntrained) << e.message;
  const std::size_t n = p.model->num_states();
  EXPECT_NEAR(e.psi_h, 7.3, 0.1);  // the reference set's measured phase of MnPo

  // psi against the simulator's own run of ten light/dark cycles from the run's state at tight
  // tolerances, its steps across the switches: the last maximum's hours after its lights-on.
  {
    RunSettings settings;
    settings.RelTol = 1e-10;
    settings.AbsTol = 1e-12;
    settings.MaxStep = 0.1;
    settings.display = false;
    settings.keep_states = true;
    simdriver::Run run(program(), settings);
    const std::vector<Setting> ten_cycles{{"switch_time", 240}, {"extra_dark_time", 0}};
    run.prepare(reference_inputs(), ten_cycles);
    run.integrate();
    ASSERT_FALSE(run.failed()) << run.failure_message();
    const OdeSolution& s = run.solution();
    std::vector<double> marker(s.time.size());
    for (std::size_t k = 0; k < s.time.size(); ++k) marker[k] = s.results[k * s.ny + kMarker];
    double last = NAN;
    for (const analysis::Turn& t : analysis::find_turns(s.time, marker))
      if (t.kind == analysis::TurnKind::kPeak && t.time >= 216) last = t.time - 216;
    EXPECT_NEAR(e.psi_h, last, 1e-3);
  }

  // dpsi/dp against central differences of psi: shooting from this orbit with the parameter
  // moved by 1 % each way, psi from a pass along the solution.
  System base;
  base.model = p.model;
  base.P = p.parameters;
  base.cycle = LightDarkCycle{24, 12, 0, p.entrainment->level};
  const std::vector<double> sizes = largest(e.states, n);
  const Eigen::VectorXd u = Eigen::Map<const Eigen::VectorXd>(e.states.data(), static_cast<Eigen::Index>(n));
  const Tolerances tight{1e-10, 1e-12};
  const auto lu = ForcedShooting(base, sizes).jacobian(u, {1e-6, 1e-8}).partialPivLu();
  const std::vector<std::size_t> order = ranked(p.parameters, e.dpsi_dp);
  for (const std::size_t rank : {0, 1, 10, 40}) {
    const std::size_t k = order[rank];
    const double difference = central_difference(base, k, [&](const System& moved) {
      const NewtonResult solved = solve_shooting(ForcedShooting(moved, sizes), u, tight, tight, lu);
      EXPECT_TRUE(solved.converged) << solved.why_not;
      ForwardOptions o;
      o.tol = tight;
      o.extrema_of = static_cast<int>(kMarker);
      const std::vector<double> y0(solved.u.data(), solved.u.data() + n);
      double best = -INFINITY, psi = NAN;
      for (const Extremum& x : integrate_forward(moved, 0, 24, y0, o).extrema)
        if (x.maximum && x.y[kMarker] > best) {
          best = x.y[kMarker];
          psi = x.t;
        }
      return psi;
    });
    EXPECT_NEAR(e.dpsi_dp[k], difference, 1e-3 * std::fabs(difference))
        << "parameter " << k + 1 << " " << reference_inputs().Parameters.names[k] << ", rank " << rank;
  }
}

}  // namespace
}  // namespace simdriver::cycle
