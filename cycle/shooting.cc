// The transient simulations and the Newton iteration on the shooting equations.
#include "cycle/shooting.h"

#include <algorithm>
#include <cmath>

#include "analysis/analysis.h"
#include "platform/error.h"

namespace simdriver::cycle {
namespace {

// A main turn stands out by this fraction of the chunk's range, as the analysis reads peaks.
constexpr double kProminence = 0.1;
// Two cycles agree when their lengths and amplitudes differ by at most this fraction.
constexpr double kSettled = 1e-3;
// A free oscillation whose amplitude is below this fraction of the marker's level has died out.
constexpr double kFlat = 1e-6;
// Amplitude ratios per cycle below this, and not rising, are a damped oscillation.
constexpr double kDamping = 0.95;
// An entrained state at lights-on that changes by at most this fraction per cycle has settled.
constexpr double kRepeats = 1e-4;
// The Newton iteration: at most so many updates and Jacobians; an update that shrinks by less
// than this factor calls for a fresh Jacobian, unless it is within kNoise of the tolerances.
constexpr int kMaxIterations = 40;
constexpr int kMaxJacobians = 6;
constexpr double kSlow = 0.5;
constexpr double kNoise = 1e3;
constexpr double kDiverged = 1e12;

std::vector<double> head(const Eigen::VectorXd& u, std::size_t n) {
  return {u.data(), u.data() + n};
}

// The period among the free unknowns, which Newton's method must not have taken below 0.
double period_of(const Eigen::VectorXd& u, std::size_t n) {
  const double T = u(static_cast<Eigen::Index>(n));
  if (!(T > 0) || !std::isfinite(T)) throw Error("the period went to " + number_text(T));
  return T;
}

// Per state, the size of a change within the tolerances: of its value or its size on the orbit.
double state_scale(const Eigen::VectorXd& u, const std::vector<double>& sizes, Eigen::Index i,
                   const Tolerances& tol) {
  return tol.rel * std::max(std::fabs(u(i)), sizes[static_cast<std::size_t>(i)]) + tol.abs;
}

}  // namespace

WarmUp warm_up_free(const System& system, std::span<const double> start, std::size_t marker,
                    const Tolerances& tol, double limit_h) {
  WarmUp w;
  w.y.assign(start.begin(), start.end());
  double chunk = 120;
  while (w.t < limit_h) {
    system.check_stop();
    ForwardOptions o;
    o.tol = tol;
    o.extrema_of = static_cast<int>(marker);
    const ForwardResult r = integrate_forward(system, w.t, w.t + chunk, w.y, o);
    // The marker's course in this chunk as its extrema, between its first and last values.
    std::vector<double> ts{w.t}, vs{w.y[marker]};
    for (const Extremum& e : r.extrema) {
      ts.push_back(e.t);
      vs.push_back(e.y[marker]);
    }
    ts.push_back(w.t + chunk);
    vs.push_back(r.y[marker]);
    w.t += chunk;
    w.y = r.y;
    w.sizes = r.largest;
    const auto [lo, hi] = std::minmax_element(vs.begin(), vs.end());
    const double level = std::max(std::fabs(*lo), std::fabs(*hi));
    if (!(*hi - *lo > kFlat * level)) {
      w.damped = true;
      w.note = "the marker is flat: no oscillation";
      return w;
    }
    std::vector<std::size_t> peaks;  // extrema indices of the main maxima
    for (const analysis::Turn& turn : analysis::find_turns(ts, vs, kProminence))
      if (turn.kind == analysis::TurnKind::kPeak && turn.row > 0 && turn.row + 1 < ts.size())
        peaks.push_back(turn.row - 1);
    if (peaks.size() < 3) {
      if (chunk < 2000) {
        chunk *= 2;  // a long period, or a slow start
        continue;
      }
      w.damped = true;
      w.note = "fewer than three main maxima of the marker in " + number_text(chunk) + " h";
      return w;
    }
    // Per main cycle its length and its amplitude (the maximum less the least value before it).
    std::vector<double> length, amplitude;
    for (std::size_t k = 1; k < peaks.size(); ++k) {
      const Extremum &a = r.extrema[peaks[k - 1]], &b = r.extrema[peaks[k]];
      double least = b.y[marker];
      for (std::size_t j = peaks[k - 1]; j <= peaks[k]; ++j)
        least = std::min(least, r.extrema[j].y[marker]);
      length.push_back(b.t - a.t);
      amplitude.push_back(b.y[marker] - least);
    }
    const std::size_t m = length.size();
    const Extremum& last = r.extrema[peaks.back()];
    w.guess = last.y;
    w.period = length[m - 1];
    if (std::fabs(length[m - 1] - length[m - 2]) <= kSettled * length[m - 1] &&
        std::fabs(amplitude[m - 1] - amplitude[m - 2]) <= kSettled * amplitude[m - 1]) {
      w.settled = true;
      w.note = "settled after " + number_text(w.t) + " h";
      return w;
    }
    bool damped = m >= 3;
    for (std::size_t k = 1; k < m && damped; ++k) {
      const double ratio = amplitude[k] / amplitude[k - 1];
      damped = ratio < kDamping && (k < 2 || ratio <= amplitude[k - 1] / amplitude[k - 2] + 0.02);
    }
    if (damped) {
      w.damped = true;
      w.note = "the oscillation shrinks by a factor of about " +
               number_text(amplitude[m - 1] / amplitude[m - 2]) + " per cycle";
      return w;
    }
    chunk = std::max(5 * w.period, 24.0);
  }
  w.note = w.guess.empty() ? "no oscillation of the marker in " + number_text(w.t) + " h"
                           : "not settled after " + number_text(w.t) + " h";
  return w;
}

WarmUp warm_up_forced(const System& system, std::span<const double> start, double start_phase,
                      const Tolerances& tol, int limit_cycles) {
  const double T = system.cycle->period;
  WarmUp w;
  w.y.assign(start.begin(), start.end());
  w.period = T;
  ForwardOptions o;
  o.tol = tol;
  if (start_phase > 0 && start_phase < T) {
    w.y = integrate_forward(system, start_phase, T, w.y, o).y;
    w.t = T - start_phase;
  }
  for (int k = 0; k < limit_cycles; ++k) {
    const ForwardResult cycle = integrate_forward(system, 0, T, w.y, o);
    const std::vector<double>& next = cycle.y;
    w.sizes = cycle.largest;
    w.t += T;
    double change = 0;
    for (std::size_t i = 0; i < next.size(); ++i) {
      const double size = kRepeats * std::max(std::fabs(next[i]), std::fabs(w.y[i])) + 1e3 * tol.abs;
      change = std::max(change, std::fabs(next[i] - w.y[i]) / size);
    }
    w.y = next;
    if (change <= 1) {
      w.settled = true;
      w.note = "settled after " + number_text(w.t) + " h";
      break;
    }
  }
  if (!w.settled) w.note = "the state at lights-on still changes after " + number_text(w.t) + " h";
  w.guess = w.y;
  return w;
}

Eigen::VectorXd FreeShooting::residual(const Eigen::VectorXd& u, const Tolerances& tol) const {
  const std::size_t n = system_.n();
  const double T = period_of(u, n);
  ForwardOptions o;
  o.tol = tol;
  const std::vector<double> y0 = head(u, n);
  const ForwardResult r = integrate_forward(system_, 0, T, y0, o);
  Eigen::VectorXd F(n + 1);
  for (std::size_t i = 0; i < n; ++i) F(static_cast<Eigen::Index>(i)) = r.y[i] - y0[i];
  std::vector<double> f(n);
  system_.model->derivatives(y0.data(), system_.P.data(), system_.light(0), f.data());
  F(static_cast<Eigen::Index>(n)) = f[marker_];
  return F;
}

Eigen::MatrixXd FreeShooting::bordered(const Eigen::VectorXd& u, const ForwardResult& pass) const {
  const std::size_t n = system_.n();
  const auto N = static_cast<Eigen::Index>(n);
  const std::vector<double> y0 = head(u, n);
  Eigen::MatrixXd A = Eigen::MatrixXd::Zero(N + 1, N + 1);
  A.topLeftCorner(N, N) = pass.transition - Eigen::MatrixXd::Identity(N, N);
  std::vector<double> f(n);
  system_.model->derivatives(pass.y.data(), system_.P.data(), system_.light(0), f.data());
  for (std::size_t i = 0; i < n; ++i) A(static_cast<Eigen::Index>(i), N) = f[i];
  const SparsityPattern& p = system_.model->jacobian_pattern();
  std::vector<double> J(p.nonzeros());
  system_.model->jacobian(y0.data(), system_.P.data(), system_.light(0), J.data());
  for (std::size_t j = 0; j < n; ++j)
    if (const std::int64_t k = p.find(marker_, j); k >= 0)
      A(N, static_cast<Eigen::Index>(j)) = J[static_cast<std::size_t>(k)];
  return A;
}

Eigen::MatrixXd FreeShooting::jacobian(const Eigen::VectorXd& u, const Tolerances& tol) const {
  const std::size_t n = system_.n();
  const double T = period_of(u, n);
  ForwardOptions o;
  o.tol = tol;
  o.transition = true;
  o.sizes = sizes_;
  return bordered(u, integrate_forward(system_, 0, T, head(u, n), o));
}

Eigen::VectorXd FreeShooting::scale(const Eigen::VectorXd& u, const Tolerances& tol) const {
  const auto n = static_cast<Eigen::Index>(system_.n());
  Eigen::VectorXd s(n + 1);
  for (Eigen::Index i = 0; i < n; ++i) s(i) = state_scale(u, sizes_, i, tol);
  s(n) = tol.rel * std::fabs(u(n));
  return s;
}

Eigen::VectorXd ForcedShooting::residual(const Eigen::VectorXd& u, const Tolerances& tol) const {
  const std::size_t n = system_.n();
  ForwardOptions o;
  o.tol = tol;
  const std::vector<double> y0 = head(u, n);
  const ForwardResult r = integrate_forward(system_, 0, system_.cycle->period, y0, o);
  Eigen::VectorXd F(static_cast<Eigen::Index>(n));
  for (std::size_t i = 0; i < n; ++i) F(static_cast<Eigen::Index>(i)) = r.y[i] - y0[i];
  return F;
}

Eigen::MatrixXd ForcedShooting::jacobian(const Eigen::VectorXd& u, const Tolerances& tol) const {
  const std::size_t n = system_.n();
  ForwardOptions o;
  o.tol = tol;
  o.transition = true;
  o.sizes = sizes_;
  const ForwardResult r = integrate_forward(system_, 0, system_.cycle->period, head(u, n), o);
  return r.transition - Eigen::MatrixXd::Identity(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
}

Eigen::VectorXd ForcedShooting::scale(const Eigen::VectorXd& u, const Tolerances& tol) const {
  Eigen::VectorXd s(u.size());
  for (Eigen::Index i = 0; i < u.size(); ++i) s(i) = state_scale(u, sizes_, i, tol);
  return s;
}

NewtonResult solve_shooting(const ShootingMap& map, const Eigen::VectorXd& u0,
                            const Tolerances& tol, const Tolerances& jacobian_tol,
                            std::optional<Eigen::PartialPivLU<Eigen::MatrixXd>> lu) {
  NewtonResult r;
  r.u = u0;
  try {
    double previous = INFINITY;
    if (!lu) {
      lu.emplace(map.jacobian(r.u, jacobian_tol));
      ++r.jacobians;
    }
    for (r.iterations = 1; r.iterations <= kMaxIterations; ++r.iterations) {
      const Eigen::VectorXd step = -lu->solve(map.residual(r.u, tol));
      const double size = (step.cwiseAbs().array() / map.scale(r.u, tol).array()).maxCoeff();
      r.u += step;
      r.last_step = size;
      if (!r.u.allFinite() || !(size < kDiverged)) {
        r.why_not = "Newton's method diverged";
        break;
      }
      if (size <= 1 || (size <= kNoise && size > kSlow * previous)) {
        r.converged = true;
        break;
      }
      if (size > kSlow * previous) {
        if (r.jacobians >= kMaxJacobians) {
          r.why_not = "Newton's method does not converge";
          break;
        }
        lu.emplace(map.jacobian(r.u, jacobian_tol));
        ++r.jacobians;
      }
      previous = size;
    }
    if (!r.converged && r.why_not.empty())
      r.why_not = "Newton's method did not converge in " + std::to_string(kMaxIterations) + " steps";
  } catch (const Error& e) {
    if (e.exit_status() != 1) throw;  // an interrupt
    r.converged = false;
    r.why_not = e.what();
  }
  r.lu = std::move(lu);
  return r;
}

}  // namespace simdriver::cycle
