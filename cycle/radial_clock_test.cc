// The engine on an oscillator with a known answer, through the same typed-model interface as
// the built-in model: period, multipliers, orbit, adjoint, iPRC and dtau/dp against their
// closed forms to 1e-8 of each quantity's size, at the engine's default tolerances; and the
// entrained orbit's psi and dpsi/dp against simulation and differences.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <numbers>

#include "cycle/cycle.h"
#include "cycle/forward.h"
#include "cycle/radial_clock.h"

namespace simdriver::cycle {
namespace {

constexpr double kPi = std::numbers::pi;

const testing::RadialClock& clock_model() {
  static const testing::RadialClock model;
  return model;
}

CycleProblem radial_problem(double lambda, double omega) {
  CycleProblem p;
  p.model = &clock_model();
  p.parameters = {lambda, omega};
  p.start = {0.4, -0.3};  // off the cycle, at another phase than the marker's maximum
  p.outputs = {0};
  return p;
}

CycleOptions options_for_marker_x() {
  CycleOptions o;
  o.marker = 0;
  o.points = 48;
  return o;
}

struct ClockCase {
  const char* label;
  double lambda, omega;
};

void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.label; }

class RadialClockFree : public ::testing::TestWithParam<ClockCase> {};

TEST_P(RadialClockFree, MatchesTheClosedFormTo1e8) {
  const ClockCase c = GetParam();
  const CycleResult result = compute_cycle(radial_problem(c.lambda, c.omega), options_for_marker_x());
  const ConditionResult& r = result.free;
  EXPECT_FALSE(result.entrained);
  ASSERT_EQ(r.status, Status::kLimitCycle) << r.message;
  const double T = 2 * kPi / c.omega;
  // The sizes the errors are measured against: Z's is 1 / omega, dtau/domega's its value.
  const double z_size = 1 / c.omega, dtau_size = 2 * kPi / (c.omega * c.omega);
  EXPECT_NEAR(r.period_h, T, 1e-8 * T);
  ASSERT_EQ(r.multipliers.size(), 2u);
  EXPECT_NEAR(std::abs(r.multipliers[0] - 1.0), 0, 1e-8);
  EXPECT_NEAR(r.multipliers[1].real(), std::exp(-c.lambda * T), 1e-8);
  EXPECT_NEAR(r.multipliers[1].imag(), 0, 1e-8);
  EXPECT_LT(r.trivial_multiplier_error, 1e-8);
  EXPECT_NEAR(r.relaxation_cycles, 1 / (c.lambda * T), 1e-6);
  EXPECT_LT(r.zf_error, 1e-8);
  ASSERT_EQ(r.phase_h.size(), 48u);
  for (std::size_t k = 0; k < r.phase_h.size(); ++k) {
    const double t = r.phase_h[k], theta = c.omega * t;
    EXPECT_NEAR(t, T * k / 48.0, 1e-8);
    EXPECT_NEAR(r.states[2 * k], std::cos(theta), 1e-8) << "x at " << t;
    EXPECT_NEAR(r.states[2 * k + 1], std::sin(theta), 1e-8) << "y at " << t;
    EXPECT_NEAR(r.outputs[k], 1, 1e-8) << "r at " << t;
    EXPECT_NEAR(r.z[2 * k], -std::sin(theta) / c.omega, 1e-8 * z_size) << "Z_x at " << t;
    EXPECT_NEAR(r.z[2 * k + 1], std::cos(theta) / c.omega, 1e-8 * z_size) << "Z_y at " << t;
    EXPECT_NEAR(r.light_iprc[k], -std::sin(theta) / c.omega, 1e-8 * z_size) << "light iPRC at " << t;
    // Z . df/dlambda vanishes on the cycle; Z . df/domega = (sin^2 + cos^2) / omega.
    EXPECT_NEAR(r.parameter_iprc[2 * k], 0, 1e-8 * z_size);
    EXPECT_NEAR(r.parameter_iprc[2 * k + 1], 1 / c.omega, 1e-8 * z_size);
  }
  ASSERT_EQ(r.dtau_dp.size(), 2u);
  EXPECT_NEAR(r.dtau_dp[0], 0, 1e-8 * dtau_size) << "dtau/dlambda";
  EXPECT_NEAR(r.dtau_dp[1], -dtau_size, 1e-8 * dtau_size) << "dtau/domega";
  // x's course: from 1 at the marker's maximum (phase 0) to -1 half a cycle on, mean 0.
  ASSERT_EQ(r.state_courses.size(), 2u);
  EXPECT_NEAR(r.state_courses[0].max, 1, 1e-8);
  EXPECT_NEAR(r.state_courses[0].min, -1, 1e-6);
  EXPECT_NEAR(r.state_courses[0].mean, 0, 1e-8);
  EXPECT_NEAR(std::remainder(r.state_courses[0].max_phase_h, T), 0, 1e-4);
  EXPECT_NEAR(r.state_courses[1].max_phase_h, T / 4, 1e-4);
  EXPECT_LT(r.error_estimate_h, 1e-8 * T);
}

INSTANTIATE_TEST_SUITE_P(Clocks, RadialClockFree,
                         ::testing::Values(ClockCase{"fast relaxation, 24 h", 0.5, 2 * kPi / 24},
                                           ClockCase{"slow relaxation, 20 h", 0.05, 2 * kPi / 20},
                                           ClockCase{"strong, short period", 3, 1.3}),
                         [](const auto& info) {
                           return std::string(info.param.label).substr(0, 4) == "fast"   ? "Fast"
                                  : std::string(info.param.label).substr(0, 4) == "slow" ? "Slow"
                                                                                        : "Strong";
                         });

}  // namespace
}  // namespace simdriver::cycle

namespace simdriver::cycle {
namespace {

// 12 h of light at `level` from each lights-on, on a 24 h cycle.
CycleProblem entrained_problem(double lambda, double omega, double level) {
  CycleProblem p = radial_problem(lambda, omega);
  p.entrainment = LightDarkCycle{24, 12, 0, level};
  return p;
}

// psi from a long simulation: the last maximum of x, in hours after its cycle's lights-on.
double simulated_psi(const CycleProblem& p, int cycles) {
  System s;
  s.model = p.model;
  s.P = p.parameters;
  s.cycle = p.entrainment;
  ForwardOptions o;
  o.tol = {1e-12, 1e-14};
  o.extrema_of = 0;
  const ForwardResult r = integrate_forward(s, 0, 24.0 * cycles, p.start, o);
  const Extremum* last = nullptr;
  for (const Extremum& e : r.extrema)
    if (e.maximum && e.t >= 24.0 * (cycles - 1)) last = &e;
  return last != nullptr ? last->t - 24.0 * (cycles - 1) : NAN;
}

TEST(RadialClockEntrained, PsiAgreesWithALongSimulationAndItsDerivativesWithDifferences) {
  const CycleProblem p = entrained_problem(0.5, 2 * kPi / 24.5, 0.2);
  const CycleResult result = compute_cycle(p, options_for_marker_x());
  ASSERT_TRUE(result.entrained);
  const ConditionResult& e = *result.entrained;
  ASSERT_EQ(e.status, Status::kEntrained) << e.message;
  EXPECT_EQ(e.period_h, 24);
  EXPECT_LT(std::abs(e.multipliers.front()), 1);
  EXPECT_NEAR(e.psi_h, simulated_psi(p, 60), 1e-6);
  EXPECT_LT(e.error_estimate_h, 1e-6);
  // dpsi/dp against central differences of the engine's own psi, parameter by parameter.
  ASSERT_EQ(e.dpsi_dp.size(), 2u);
  CycleOptions quick = options_for_marker_x();
  quick.sensitivities = false;
  for (std::size_t k = 0; k < 2; ++k) {
    const double h = 1e-4 * p.parameters[k];
    CycleProblem up = p, down = p;
    up.parameters[k] += h;
    down.parameters[k] -= h;
    const double difference =
        (compute_cycle(up, quick).entrained->psi_h - compute_cycle(down, quick).entrained->psi_h) / (2 * h);
    EXPECT_NEAR(e.dpsi_dp[k], difference, 1e-5 * std::fabs(difference)) << "parameter " << k;
  }
}

// The run's phase offset only says where in the cycle its start lies: the orbit, hence psi,
// is the same from any.
TEST(RadialClockEntrained, PsiDoesNotDependOnWhereTheRunStartsInTheCycle) {
  CycleOptions quick = options_for_marker_x();
  quick.sensitivities = false;
  const CycleProblem p = entrained_problem(0.5, 2 * kPi / 24.5, 0.2);
  const double psi = compute_cycle(p, quick).entrained->psi_h;
  for (const double offset : {5.5, 17.0, -3.0}) {
    CycleProblem shifted = p;
    shifted.entrainment->phase_offset = offset;
    const ConditionResult e = *compute_cycle(shifted, quick).entrained;
    ASSERT_EQ(e.status, Status::kEntrained) << e.message;
    EXPECT_NEAR(e.psi_h, psi, 1e-7) << "phase offset " << offset;
  }
}

TEST(RadialClockEntrained, AClockTooFarFromTheCycleIsNotEntrained) {
  // A 20 h clock under a 24 h cycle of faint light drifts through it.
  const CycleResult result = compute_cycle(entrained_problem(0.5, 2 * kPi / 20, 0.01), options_for_marker_x());
  ASSERT_TRUE(result.entrained);
  EXPECT_EQ(result.entrained->status, Status::kNotEntrained) << result.entrained->message;
  EXPECT_TRUE(std::isnan(result.entrained->psi_h));
  EXPECT_EQ(result.free.status, Status::kLimitCycle);
}

}  // namespace
}  // namespace simdriver::cycle
