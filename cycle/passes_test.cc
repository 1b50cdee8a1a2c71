// The forward transition matrix and the backward adjoint on the built-in model over a few hours
// that hold a switch of the light: the matrix against central differences of the end state,
// the adjoint (with a jump) against the matrix, and the adjoint's quadrature against central
// differences of z(t1) . y(t1) in the parameters.
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <random>
#include <vector>

#include "cycle/adjoint.h"
#include "cycle/forward.h"
#include "cycle/run_problem.h"
#include "driver/program.h"
#include "driver/run.h"

namespace simdriver::cycle {
namespace {

struct Span {
  CycleProblem problem;
  System system;
  double t0 = 11, t1 = 13;  // lights go off at 12
};

const Span& span() {
  static const Span s = [] {
    const MainInfo program = main_info(SIMDRIVER_BUILD_MODELS_DIR);
    Run run(program);
    run.prepare(read_run_inputs(program, SIMDRIVER_EXAMPLES_DIR "/entrained"));
    Span made;
    made.problem = cycle_problem(run, 0);
    return made;
  }();
  return s;
}

System system_of(const CycleProblem& p, std::span<const double> P) {
  System s;
  s.model = p.model;
  s.P = P;
  s.cycle = LightDarkCycle{24, 12, 0, 0.1};
  return s;
}

const Tolerances kTol{1e-10, 1e-12};

// The differences integrate tighter still, so that their steps of 0.1 % stand well above the
// integration's error.
std::vector<double> end_state(const System& s, double t0, double t1, std::vector<double> y0) {
  ForwardOptions o;
  o.tol = {1e-12, 1e-14};
  return integrate_forward(s, t0, t1, y0, o).y;
}

Eigen::VectorXd vec(const std::vector<double>& v) {
  return Eigen::Map<const Eigen::VectorXd>(v.data(), static_cast<Eigen::Index>(v.size()));
}

TEST(Passes, TransitionMatrixAdjointAndQuadratureAgree) {
  const Span& sp = span();
  const CycleProblem& p = sp.problem;
  const System s = system_of(p, p.parameters);
  const std::size_t n = s.n();
  ForwardOptions o;
  o.tol = kTol;
  o.transition = true;
  o.record = true;
  const ForwardResult fwd = integrate_forward(s, sp.t0, sp.t1, p.start, o);
  const Eigen::MatrixXd& M = fwd.transition;

  // Columns of the matrix against central differences, for a large and two small states.
  for (const std::size_t j : {std::size_t{7}, std::size_t{20}, std::size_t{60}}) {
    const double h = 1e-3 * std::max(std::fabs(p.start[j]), 1e-3);
    std::vector<double> up = p.start, down = p.start;
    up[j] += h;
    down[j] -= h;
    const Eigen::VectorXd difference = (vec(end_state(s, sp.t0, sp.t1, up)) - vec(end_state(s, sp.t0, sp.t1, down))) / (2 * h);
    EXPECT_LT((M.col(static_cast<Eigen::Index>(j)) - difference).lpNorm<Eigen::Infinity>(),
              1e-5 * difference.lpNorm<Eigen::Infinity>())
        << "column " << j;
  }

  // z(t0) = Phi(t1, t0)^T z(t1) + Phi(tj, t0)^T v for a jump v at tj.
  std::mt19937_64 rng(7);
  std::normal_distribution<double> normal;
  std::vector<double> z1(n), v(n);
  for (double& x : z1) x = normal(rng);
  for (double& x : v) x = normal(rng);
  const double tj = 12.5;
  AdjointOptions a;
  a.tol = kTol;
  a.quadrature = true;
  a.jumps.push_back({tj, v});
  const AdjointResult back = integrate_adjoint(s, fwd.orbit, sp.t0, sp.t1, z1, a);
  ForwardOptions to_jump = o;
  to_jump.record = false;
  const Eigen::MatrixXd Mj = integrate_forward(s, sp.t0, tj, p.start, to_jump).transition;
  const Eigen::VectorXd expected = M.transpose() * vec(z1) + Mj.transpose() * vec(v);
  EXPECT_LT((vec(back.z) - expected).lpNorm<Eigen::Infinity>(), 1e-7 * expected.lpNorm<Eigen::Infinity>());

  // The quadrature is d/dp of z1 . y(t1) + v . y(tj), by central differences in three parameters;
  // those resolve no better than the integration's error over their step, some 1e-8 here.
  ASSERT_EQ(back.integral.size(), p.parameters.size());
  for (const std::size_t k : {std::size_t{0}, std::size_t{16}, std::size_t{100}}) {
    double value[2];
    for (int side = 0; side < 2; ++side) {
      std::vector<double> P = p.parameters;
      P[k] *= side == 0 ? 1 + 1e-3 : 1 - 1e-3;
      const System moved = system_of(p, P);
      value[side] = vec(z1).dot(vec(end_state(moved, sp.t0, sp.t1, p.start))) +
                    vec(v).dot(vec(end_state(moved, sp.t0, tj, p.start)));
    }
    const double difference = (value[0] - value[1]) / (2e-3 * p.parameters[k]);
    EXPECT_NEAR(back.integral[k], difference, 1e-5 * std::fabs(difference) + 2e-8) << "parameter " << k;
  }
}

}  // namespace
}  // namespace simdriver::cycle
