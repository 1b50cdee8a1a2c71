// The two conditions, each from a simulation to a converged orbit (or the steady state), then
// what is computed along the orbit: its samples and courses, the multipliers, the adjoint and
// the sensitivities.
#include "cycle/cycle.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <cstdio>
#include <cstdlib>

#include "analysis/analysis.h"
#include "cycle/adjoint.h"
#include "cycle/forward.h"
#include "cycle/shooting.h"
#include "cycle/steady_state.h"
#include "environment/ld.h"
#include "platform/error.h"

namespace simdriver::cycle {
namespace {

// The transient simulations and the chord method's Jacobians run at these many times the
// tolerances, up to a limit: they only need to come close; the residuals, the orbit and its
// transition matrix run at the tolerances themselves.
constexpr double kLooseFactor = 1e4;
constexpr Tolerances kLooseLimit{1e-6, 1e-8};
constexpr double kJacobianFactor = 1e6;
constexpr Tolerances kJacobianLimit{1e-4, 1e-6};
// The error estimate reruns the solution at this many times the tolerances.
constexpr double kEstimateFactor = 10;
// At most this long a simulation before shooting, free (hours) and entrained (cycles).
constexpr double kWarmUpHours = 2400;
constexpr int kWarmUpCycles = 100;
// An orbit whose marker moves by less than this fraction of its level has collapsed.
constexpr double kCollapsed = 1e-6;
// An eigenvalue of the steady state's Jacobian whose real part is below this fraction of the
// largest eigenvalue's size is no growth.
constexpr double kNeutral = 1e-9;
// The orbit's courses are read on at least this many points per cycle.
constexpr std::size_t kCoursePoints = 4096;

using Complex = std::complex<double>;

std::vector<Complex> sorted_by_modulus(const Eigen::VectorXcd& values) {
  std::vector<Complex> v(values.data(), values.data() + values.size());
  std::stable_sort(v.begin(), v.end(), [](Complex a, Complex b) { return std::abs(a) > std::abs(b); });
  return v;
}

std::vector<Complex> multipliers_of(const Eigen::MatrixXd& M) {
  const Eigen::EigenSolver<Eigen::MatrixXd> eigen(M, false);
  if (eigen.info() != Eigen::Success) throw Error("the eigenvalues of the monodromy matrix failed");
  return sorted_by_modulus(eigen.eigenvalues());
}

// Where the samples of one piece between switches lie, and their weights in its integral.
struct Piece {
  double start, end, light;
  std::vector<double> t, weight;
};

// The orbit's pieces on a grid fine enough for its courses, with Simpson's weights.
std::vector<Piece> course_grid(const System& system, double period, std::size_t points) {
  std::vector<double> edges = system.switches(0, period);
  edges.insert(edges.begin(), 0);
  edges.push_back(period);
  std::vector<Piece> pieces;
  const std::size_t total = std::max(points, kCoursePoints);
  for (std::size_t k = 0; k + 1 < edges.size(); ++k) {
    Piece p{edges[k], edges[k + 1], system.light(0.5 * (edges[k] + edges[k + 1])), {}, {}};
    const double length = p.end - p.start;
    auto m = static_cast<std::size_t>(std::ceil(0.5 * total * length / period)) * 2;
    m = std::max<std::size_t>(m, 2);
    const double h = length / static_cast<double>(m);
    for (std::size_t j = 0; j <= m; ++j) {
      p.t.push_back(j == m ? p.end : p.start + h * static_cast<double>(j));
      p.weight.push_back(h / 3 * (j == 0 || j == m ? 1 : (j % 2 == 1 ? 4 : 2)));
    }
    pieces.push_back(std::move(p));
  }
  return pieces;
}

// Min, max, mean and the phase of the maximum of each column of `values` (one row per sample
// of `pieces`, in order), the maximum refined by a parabola through its neighbours; the
// single piece of a free orbit is periodic, so its ends are neighbours.
std::vector<Course> courses(const std::vector<Piece>& pieces, const std::vector<double>& values,
                            std::size_t columns, double period, bool periodic) {
  std::vector<Course> out(columns);
  for (std::size_t c = 0; c < columns; ++c) {
    Course& course = out[c];
    double integral = 0, best = -INFINITY, worst = INFINITY;
    std::size_t row = 0;
    for (const Piece& p : pieces) {
      const std::size_t m = p.t.size();
      std::vector<double> v(m);
      for (std::size_t j = 0; j < m; ++j) v[j] = values[(row + j) * columns + c];
      row += m;
      for (std::size_t j = 0; j < m; ++j) {
        integral += p.weight[j] * v[j];
        worst = std::min(worst, v[j]);
        if (!(v[j] > best)) continue;
        best = v[j];
        course.max_phase_h = p.t[j];
        if (j > 0 && j + 1 < m) {
          const analysis::Vertex top = analysis::refine(p.t, v, j, analysis::TurnKind::kPeak);
          course.max_phase_h = top.time;
          best = std::max(best, top.value);
        } else if (periodic && m > 2) {
          // Around the cycle's start: the last sample before its end, then the first after it.
          const std::size_t k = j == 0 ? 0 : m - 1;
          const double span[3] = {-(p.t[m - 1] - p.t[m - 2]), 0, p.t[1] - p.t[0]};
          const double vals[3] = {v[m - 2], v[k], v[1]};
          const analysis::Vertex top = analysis::refine(span, vals, 1, analysis::TurnKind::kPeak);
          course.max_phase_h = mod(top.time, period);
          best = std::max(best, top.value);
        }
      }
    }
    course.max = best;
    course.min = worst;
    course.mean = integral / period;
  }
  return out;
}

// The orbit's samples at the N phases and its courses.
void sample_orbit(const System& system, const DenseOrbit& orbit, double period,
                  const CycleProblem& problem, const CycleOptions& options, ConditionResult& r) {
  const model::Model& m = *system.model;
  const std::size_t n = m.num_states(), no = problem.outputs.size(), N = options.points;
  std::vector<double> y(n), all(m.num_outputs());
  std::size_t hint = 0;
  auto take = [&](double t, double light, std::vector<double>& states, std::vector<double>& outs) {
    orbit.evaluate(t, y.data(), &hint);
    states.insert(states.end(), y.begin(), y.end());
    m.outputs(y.data(), system.P.data(), light, all.data());
    for (const std::size_t k : problem.outputs) outs.push_back(all[k]);
  };
  for (std::size_t k = 0; k < N; ++k) {
    const double t = period * static_cast<double>(k) / static_cast<double>(N);
    r.phase_h.push_back(t);
    take(t, system.light(t), r.states, r.outputs);
  }
  const std::vector<Piece> pieces = course_grid(system, period, N);
  std::vector<double> states, outs;
  hint = 0;
  for (const Piece& p : pieces)
    for (const double t : p.t) take(t, p.light, states, outs);
  const bool periodic = pieces.size() == 1;
  r.state_courses = courses(pieces, states, n, period, periodic);
  r.output_courses = courses(pieces, outs, no, period, periodic);
}

// The converged orbit, recorded at the tolerances with its transition matrix (the
// sensitivities stay out of the error test, so the states' steps are those of a plain pass).
ForwardResult final_pass(const System& system, const std::vector<double>& y0, double period,
                         std::size_t marker, const Tolerances& tol, const std::vector<double>& sizes) {
  ForwardOptions o;
  o.tol = tol;
  o.record = true;
  o.extrema_of = static_cast<int>(marker);
  o.transition = true;
  o.sizes = sizes;
  return integrate_forward(system, 0, period, y0, o);
}

// max_i |y1_i - y0_i| / (rel size_i + abs), size_i the state's largest |y| along the orbit.
double weighted_residual(const std::vector<double>& y0, const ForwardResult& pass,
                         const Tolerances& tol) {
  double r = 0;
  for (std::size_t i = 0; i < y0.size(); ++i)
    r = std::max(r, std::fabs(pass.y[i] - y0[i]) / (tol.rel * pass.largest[i] + tol.abs));
  return r;
}

// The largest maximum of the marker among a pass's extrema, or nullptr.
const Extremum* highest_maximum(const std::vector<Extremum>& extrema, std::size_t marker) {
  const Extremum* best = nullptr;
  for (const Extremum& e : extrema)
    if (e.maximum && (best == nullptr || e.y[marker] > best->y[marker])) best = &e;
  return best;
}

// Row `row` of the Jacobian at y, dense.
Eigen::VectorXd jacobian_row(const System& system, const double* y, double light, std::size_t row) {
  const SparsityPattern& p = system.model->jacobian_pattern();
  std::vector<double> J(p.nonzeros());
  system.model->jacobian(y, system.P.data(), light, J.data());
  Eigen::VectorXd w = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(system.n()));
  for (std::size_t j = 0; j < system.n(); ++j)
    if (const std::int64_t k = p.find(row, j); k >= 0) w(static_cast<Eigen::Index>(j)) = J[static_cast<std::size_t>(k)];
  return w;
}

// The phase response of a free limit cycle: Z(0) the left eigenvector of the monodromy matrix
// for the multiplier 1, normalised so that Z . f = 1 (from the shooting's bordered matrix, whose
// transpose maps it to the last unit vector), then Z back along the orbit. One cycle back first
// takes Z(0) closer to the periodic adjoint: it shrinks what the monodromy matrix's error put
// into the other left eigenvectors by their multipliers, and Z . f stays what it was.
void phase_response(const System& system, const FreeShooting& map, const Eigen::VectorXd& u,
                    const ForwardResult& pass, const CycleOptions& options, ConditionResult& r) {
  const std::size_t n = system.n(), np = system.model->num_parameters(), N = options.points;
  const double period = r.period_h;
  const DenseOrbit& orbit = pass.orbit;
  const Eigen::MatrixXd A = map.bordered(u, pass);
  Eigen::VectorXd e = Eigen::VectorXd::Zero(A.rows());
  e(A.rows() - 1) = 1;
  const Eigen::VectorXd guess = A.transpose().partialPivLu().solve(e).head(static_cast<Eigen::Index>(n));
  AdjointOptions o;
  o.tol = options.tol;
  std::vector<double> z0 =
      integrate_adjoint(system, orbit, 0, period, std::span<const double>(guess.data(), n), o).z;
  // Z . f drifts by the integration's error on the way; at the start it is 1 by definition.
  std::vector<double> y(n), f(n), dfdl(n);
  orbit.evaluate(0, y.data());
  system.model->derivatives(y.data(), system.P.data(), system.light(0), f.data());
  double zf0 = 0;
  for (std::size_t i = 0; i < n; ++i) zf0 += z0[i] * f[i];
  for (double& v : z0) v /= zf0;
  o.quadrature = true;
  o.samples = r.phase_h;
  const AdjointResult back = integrate_adjoint(system, orbit, 0, period, z0, o);
  std::size_t hint = 0;
  r.zf_error = 0;
  for (std::size_t k = 0; k < N; ++k) {
    const std::vector<double>& z = back.samples[k];
    const double t = r.phase_h[k], light = system.light(t);
    orbit.evaluate(t, y.data(), &hint);
    system.model->derivatives(y.data(), system.P.data(), light, f.data());
    system.model->light_derivative(y.data(), system.P.data(), light, dfdl.data());
    double zf = 0, zl = 0;
    for (std::size_t i = 0; i < n; ++i) {
      zf += z[i] * f[i];
      zl += z[i] * dfdl[i];
    }
    r.zf_error = std::max(r.zf_error, std::fabs(zf - 1));
    r.z.insert(r.z.end(), z.begin(), z.end());
    r.light_iprc.push_back(zl);
    r.parameter_iprc.resize((k + 1) * np);
    system.model->adjoint_parameter_derivatives(y.data(), system.P.data(), light, z.data(),
                                                r.parameter_iprc.data() + k * np);
  }
  r.dtau_dp.resize(np);
  for (std::size_t p = 0; p < np; ++p) r.dtau_dp[p] = -back.integral[p];
}

// dpsi/dp of the entrained orbit. psi is where g(t) = f_marker(y(t)) falls through 0; on the
// orbit of the periodic boundary-value problem y(0) = y(T), dpsi/dp = -(w . dy(psi)/dp +
// df_marker/dp) / (w . f) with w = grad f_marker at y(psi). w . dy(psi)/dp for every parameter
// is the integral of nu . df/dp for the adjoint nu with nu(T) = (I - M^T)^-1 Phi(psi, 0)^T w and a
// jump of w at psi: one backward integration, after one to refine nu(T) (a cycle back from it
// gives nu(0) = M^T nu(T) + Phi(psi, 0)^T w, which the periodic nu equals).
void phase_sensitivity(const System& system, const ForwardResult& pass, const Extremum& top,
                       std::size_t marker, const Tolerances& tol, ConditionResult& r) {
  const std::size_t n = system.n(), np = system.model->num_parameters();
  const auto N = static_cast<Eigen::Index>(n);
  const double psi = top.t, light = system.light(psi);
  const Eigen::VectorXd w = jacobian_row(system, top.y.data(), light, marker);
  const Eigen::VectorXd b = top.transition.transpose() * w;
  const Eigen::MatrixXd I_MT = Eigen::MatrixXd::Identity(N, N) - pass.transition.transpose();
  const Eigen::VectorXd a = I_MT.partialPivLu().solve(b);
  AdjointOptions o;
  o.tol = tol;
  o.jumps.push_back({psi, std::vector<double>(w.data(), w.data() + n)});
  const DenseOrbit& orbit = pass.orbit;
  const double T = system.cycle->period;
  const std::vector<double> nu_T =
      integrate_adjoint(system, orbit, 0, T, std::span<const double>(a.data(), n), o).z;
  o.quadrature = true;
  const AdjointResult back = integrate_adjoint(system, orbit, 0, T, nu_T, o);
  std::vector<double> f(n), dfdp(n * np);
  system.model->derivatives(top.y.data(), system.P.data(), light, f.data());
  system.model->parameter_derivatives(top.y.data(), system.P.data(), light, dfdp.data());
  const double slope = w.dot(Eigen::Map<const Eigen::VectorXd>(f.data(), N));
  r.dpsi_dp.resize(np);
  for (std::size_t p = 0; p < np; ++p)
    r.dpsi_dp[p] = -(back.integral[p] + dfdp[p * n + marker]) / slope;
}

void steady_state_result(const System& system, const WarmUp& warm, const std::string& why,
                         const Tolerances& tol, ConditionResult& r) {
  const SteadyState ss = find_steady_state(system, warm.y, tol);
  if (!ss.found) throw Error("no limit cycle (" + why + ") and no steady state (" + ss.why_not + ")");
  // An eigenvalue 0 (to rounding) is a direction along which the steady state does not change
  // at all, a conserved quantity: neutral, not unstable.
  const Complex lead = ss.eigenvalues.front();
  double spectral_radius = 0;
  for (const Complex& e : ss.eigenvalues) spectral_radius = std::max(spectral_radius, std::abs(e));
  if (!(lead.real() <= kNeutral * spectral_radius))
    throw Error("no limit cycle (" + why + "), and the steady state is not stable (an eigenvalue " +
                number_text(lead.real()) + (lead.imag() >= 0 ? " + " : " - ") +
                number_text(std::fabs(lead.imag())) + "i of its Jacobian)");
  r.status = Status::kSteadyState;
  r.residual = ss.residual;
  r.eigenvalues = ss.eigenvalues;
  // The leading complex pair: the slowest-decaying oscillation about the steady state.
  const Complex* pair = nullptr;
  for (const Complex& e : ss.eigenvalues)
    if (e.imag() > 0 && std::fabs(e.imag()) > 1e-12 * std::abs(e)) {
      pair = &e;
      break;
    }
  r.message = "no limit cycle: " + why;
  if (pair == nullptr) {
    r.message += "; the steady state's leading eigenvalues are real";
    return;
  }
  r.period_h = 2 * std::numbers::pi / pair->imag();
  for (const Complex& e : ss.eigenvalues) r.multipliers.push_back(std::exp(e * r.period_h));
  // In the order of the multipliers' moduli, the eigenvalues with them.
  std::vector<std::size_t> order(ss.eigenvalues.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::abs(r.multipliers[a]) > std::abs(r.multipliers[b]);
  });
  std::vector<Complex> mu, ev;
  for (const std::size_t k : order) {
    mu.push_back(r.multipliers[k]);
    ev.push_back(ss.eigenvalues[k]);
  }
  r.multipliers = mu;
  r.eigenvalues = ev;
  r.relaxation_cycles = -1 / std::log(std::exp(pair->real() * r.period_h));
}

// A converged free orbit: the shooting's solution and the final pass along it.
struct Solved {
  NewtonResult newton;
  ForwardResult pass;
};

// Shooting from the warm-up's main maximum; when the orbit has a higher maximum of the marker
// than the one it started from, once more from that one, so that phase 0 is the highest.
std::optional<Solved> shoot_free(const System& system, const FreeShooting& map, const WarmUp& warm,
                                 std::size_t marker, const CycleOptions& options, std::string& why) {
  const std::size_t n = system.n();
  Eigen::VectorXd u(static_cast<Eigen::Index>(n + 1));
  for (std::size_t i = 0; i < n; ++i) u(static_cast<Eigen::Index>(i)) = warm.guess[i];
  u(static_cast<Eigen::Index>(n)) = warm.period;
  for (int attempt = 0; attempt < 2; ++attempt) {
    Solved s;
    s.newton = solve_shooting(map, u, options.tol, options.tol.loosened(kJacobianFactor, kJacobianLimit));
    if (!s.newton.converged) {
      why = s.newton.why_not;
      return std::nullopt;
    }
    const std::vector<double> y0(s.newton.u.data(), s.newton.u.data() + n);
    const double period = s.newton.u(static_cast<Eigen::Index>(n));
    s.pass = final_pass(system, y0, period, marker, options.tol, warm.sizes);
    const DenseOrbit& orbit = s.pass.orbit;
    double lo = INFINITY, hi = -INFINITY;
    std::vector<double> y(n);
    for (const double t : orbit.step_ends()) {
      orbit.evaluate(t, y.data());
      lo = std::min(lo, y[marker]);
      hi = std::max(hi, y[marker]);
    }
    if (!(hi - lo > kCollapsed * std::max(std::fabs(lo), std::fabs(hi)))) {
      why = "the orbit collapses to a point";
      return std::nullopt;
    }
    const Extremum* top = highest_maximum(s.pass.extrema, marker);
    const double tolerance = options.tol.rel * std::fabs(y0[marker]) + options.tol.abs;
    if (top == nullptr || top->y[marker] <= y0[marker] + tolerance) return s;
    for (std::size_t i = 0; i < n; ++i) u(static_cast<Eigen::Index>(i)) = top->y[i];
    u(static_cast<Eigen::Index>(n)) = period;
  }
  why = "the marker's highest maximum moves from one solution to the next";
  return std::nullopt;
}

ConditionResult free_condition(const CycleProblem& problem, const CycleOptions& options) {
  System system;
  system.model = problem.model;
  system.P = problem.parameters;
  system.constant_light = problem.free_light;
  system.stop_signal = options.stop_signal;
  const std::size_t n = system.n(), marker = options.marker;
  const Tolerances loose = options.tol.loosened(kLooseFactor, kLooseLimit);
  ConditionResult r;
  r.light_level = problem.free_light;

  const WarmUp warm = warm_up_free(system, problem.start, marker, loose, kWarmUpHours);
  std::string why = warm.note;
  if (warm.damped || warm.guess.empty()) {
    steady_state_result(system, warm, why, options.tol, r);
    return r;
  }
  const FreeShooting map(system, marker, warm.sizes);
  std::optional<Solved> solved = shoot_free(system, map, warm, marker, options, why);
  if (!solved) {
    steady_state_result(system, warm, why, options.tol, r);
    return r;
  }
  NewtonResult& newton = solved->newton;
  const ForwardResult& pass = solved->pass;
  const std::vector<double> y0(newton.u.data(), newton.u.data() + n);
  r.period_h = newton.u(static_cast<Eigen::Index>(n));
  r.residual = weighted_residual(y0, pass, options.tol);
  r.multipliers = multipliers_of(pass.transition);
  std::size_t trivial = 0;
  for (std::size_t k = 1; k < r.multipliers.size(); ++k)
    if (std::abs(r.multipliers[k] - 1.0) < std::abs(r.multipliers[trivial] - 1.0)) trivial = k;
  r.trivial_multiplier_error = std::abs(r.multipliers[trivial] - 1.0);
  double leading = 0;
  for (std::size_t k = 0; k < r.multipliers.size(); ++k)
    if (k != trivial) leading = std::max(leading, std::abs(r.multipliers[k]));
  r.relaxation_cycles = -1 / std::log(leading);
  r.status = leading < 1 ? Status::kLimitCycle : Status::kUnstableCycle;
  r.message = warm.note + "; Newton: " + std::to_string(newton.iterations) + " steps, " +
              std::to_string(newton.jacobians) + " Jacobians";
  const Eigen::VectorXd u = newton.u;
  const NewtonResult rerun = solve_shooting(map, u, options.tol.scaled(kEstimateFactor),
                                            options.tol.loosened(kJacobianFactor, kJacobianLimit), std::move(newton.lu));
  if (rerun.converged) r.error_estimate_h = std::fabs(rerun.u(static_cast<Eigen::Index>(n)) - r.period_h);
  sample_orbit(system, pass.orbit, r.period_h, problem, options, r);
  if (options.sensitivities) phase_response(system, map, u, pass, options, r);
  return r;
}

ConditionResult entrained_condition(const CycleProblem& problem, const CycleOptions& options) {
  const LightDarkCycle& run_cycle = *problem.entrainment;
  System system;
  system.model = problem.model;
  system.P = problem.parameters;
  // Time counts from a lights-on: the same cycle without its offset.
  system.cycle = LightDarkCycle{run_cycle.period, run_cycle.light_duration, 0, run_cycle.level};
  system.stop_signal = options.stop_signal;
  const std::size_t n = system.n(), marker = options.marker;
  const double T = run_cycle.period;
  const Tolerances loose = options.tol.loosened(kLooseFactor, kLooseLimit);
  const Tolerances jacobian_tol = options.tol.loosened(kJacobianFactor, kJacobianLimit);
  ConditionResult r;
  r.entrained_condition = true;
  r.light_level = run_cycle.level;
  r.period_h = T;

  // The run's start lies cycle_position(run_cycle, 0) hours after a lights-on.
  const WarmUp warm = warm_up_forced(system, problem.start, cycle_position(run_cycle, 0), loose,
                                     kWarmUpCycles);
  const ForcedShooting map(system, warm.sizes);
  NewtonResult newton = solve_shooting(
      map, Eigen::Map<const Eigen::VectorXd>(warm.guess.data(), static_cast<Eigen::Index>(n)),
      options.tol, jacobian_tol);
  if (!newton.converged) {
    r.status = Status::kNotEntrained;
    r.message = "no orbit of the cycle's period: " + warm.note + "; " + newton.why_not;
    return r;
  }
  const std::vector<double> y0(newton.u.data(), newton.u.data() + n);
  const ForwardResult pass = final_pass(system, y0, T, marker, options.tol, warm.sizes);
  const DenseOrbit& orbit = pass.orbit;
  r.residual = weighted_residual(y0, pass, options.tol);
  r.multipliers = multipliers_of(pass.transition);
  const double leading = std::abs(r.multipliers.front());
  r.relaxation_cycles = -1 / std::log(leading);
  r.status = leading < 1 ? Status::kEntrained : Status::kUnstable;
  r.message = warm.note + "; Newton: " + std::to_string(newton.iterations) + " steps, " +
              std::to_string(newton.jacobians) + " Jacobians";
  sample_orbit(system, orbit, T, problem, options, r);

  const Extremum* top = highest_maximum(pass.extrema, marker);
  // A maximum where the light switches is a corner, not a root of the marker's derivative: it
  // stays there when a parameter changes a little.
  std::vector<double> y(n);
  double corner = NAN, corner_value = -INFINITY;
  for (const double t : system.switches(-1, T)) {
    if (t < 0) continue;
    orbit.evaluate(t, y.data());
    if (y[marker] > corner_value) {
      corner = t;
      corner_value = y[marker];
    }
  }
  if (top == nullptr || corner_value > top->y[marker]) {
    r.psi_h = corner;
    r.error_estimate_h = 0;
    r.message += "; the marker's maximum lies where the light switches";
    if (options.sensitivities) r.dpsi_dp.assign(system.model->num_parameters(), 0.0);
    return r;
  }
  r.psi_h = top->t;
  const NewtonResult rerun = solve_shooting(map, newton.u, options.tol.scaled(kEstimateFactor),
                                            jacobian_tol, std::move(newton.lu));
  if (rerun.converged) {
    ForwardOptions o;
    o.tol = options.tol.scaled(kEstimateFactor);
    o.extrema_of = static_cast<int>(marker);
    const std::vector<double> y1(rerun.u.data(), rerun.u.data() + n);
    const ForwardResult again = integrate_forward(system, 0, T, y1, o);
    if (const Extremum* other = highest_maximum(again.extrema, marker))
      r.error_estimate_h = std::fabs(analysis::fold_shift(other->t - r.psi_h, T));
  }
  if (options.sensitivities) phase_sensitivity(system, pass, *top, marker, options.tol, r);
  return r;
}

}  // namespace

const char* status_name(Status status) {
  switch (status) {
    case Status::kLimitCycle: return "limit_cycle";
    case Status::kUnstableCycle: return "unstable_cycle";
    case Status::kSteadyState: return "steady_state";
    case Status::kEntrained: return "entrained";
    case Status::kUnstable: return "unstable";
    case Status::kNotEntrained: return "not_entrained";
  }
  return "?";
}

CycleResult compute_cycle(const CycleProblem& problem, const CycleOptions& options) {
  if (problem.model == nullptr) throw Error("compute_cycle: no model");
  const model::Model& m = *problem.model;
  if (problem.parameters.size() != m.num_parameters() || problem.start.size() != m.num_states())
    throw Error("compute_cycle: the parameters or the starting state have the wrong size");
  if (options.marker >= m.num_states()) throw Error("compute_cycle: the marker is no state");
  if (options.points < 1) throw Error("compute_cycle: at least one point of the orbit is needed");
  for (const std::size_t k : problem.outputs)
    if (k >= m.num_outputs()) throw Error("compute_cycle: an output past the model's");
  // A failure names the condition it stopped; an interrupt passes as it is.
  auto in_condition = [](const char* name, auto&& compute) {
    try {
      return compute();
    } catch (const Error& e) {
      if (e.exit_status() != 1) throw;
      throw Error(std::string(name) + ": " + e.what());
    }
  };
  CycleResult result;
  result.free = in_condition("the free-running condition", [&] { return free_condition(problem, options); });
  if (problem.entrainment)
    result.entrained = in_condition("the entrained condition", [&] { return entrained_condition(problem, options); });
  return result;
}

}  // namespace simdriver::cycle
