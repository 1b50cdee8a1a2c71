// Periodic orbits by shooting: a simulation until the transient is small, then Newton's method
// on the shooting equations, its Jacobian from the state-transition matrix (the chord method:
// one Jacobian while it keeps converging fast, a fresh one when it does not).
#pragma once

#include <Eigen/Dense>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cycle/forward.h"
#include "cycle/system.h"

namespace simdriver::cycle {

// Where a simulation from the run's state has got to.
struct WarmUp {
  std::vector<double> y;  // the state at the end of the simulation
  double t = 0;           // hours simulated
  // free: the state at the marker's last main maximum and the last interval between main
  // maxima; entrained: the state at the last lights-on. Empty when the simulation shows none.
  std::vector<double> guess;
  double period = NAN;
  std::vector<double> sizes;  // per state, its largest |y| over the last chunk or cycle
  bool settled = false;  // the last cycles agreed: the transient is small
  bool damped = false;   // free: the oscillation shrinks cycle by cycle, or there is none
  std::string note;      // what the simulation showed, in words
};

// free: from `start`, in chunks of a few cycles, until the marker's last two main cycles agree
// in length and amplitude, the oscillation dies out, or `limit_h` hours have passed.
WarmUp warm_up_free(const System& system, std::span<const double> start, std::size_t marker,
                    const Tolerances& tol, double limit_h);
// entrained (system.cycle set): from `start` at `start_phase` hours after a lights-on, cycle by
// cycle until the state at lights-on repeats, or `limit_cycles` cycles have passed.
WarmUp warm_up_forced(const System& system, std::span<const double> start, double start_phase,
                      const Tolerances& tol, int limit_cycles);

// The shooting equations of one condition in the unknowns u.
class ShootingMap {
 public:
  virtual ~ShootingMap() = default;
  // The residual at u, from an integration at `tol`.
  virtual Eigen::VectorXd residual(const Eigen::VectorXd& u, const Tolerances& tol) const = 0;
  // The residual's Jacobian at u, from an integration with the transition matrix at `tol`.
  virtual Eigen::MatrixXd jacobian(const Eigen::VectorXd& u, const Tolerances& tol) const = 0;
  // Per unknown, the size of a change that is within the tolerances.
  virtual Eigen::VectorXd scale(const Eigen::VectorXd& u, const Tolerances& tol) const = 0;
};

// free, u = (y at the marker's maximum, period): y(T) - y(0) and the marker's derivative at 0.
// `sizes`: the states' sizes along the orbit, which measure changes of the states.
class FreeShooting final : public ShootingMap {
 public:
  FreeShooting(const System& system, std::size_t marker, std::vector<double> sizes)
      : system_(system), marker_(marker), sizes_(std::move(sizes)) {}
  Eigen::VectorXd residual(const Eigen::VectorXd& u, const Tolerances& tol) const override;
  Eigen::MatrixXd jacobian(const Eigen::VectorXd& u, const Tolerances& tol) const override;
  Eigen::VectorXd scale(const Eigen::VectorXd& u, const Tolerances& tol) const override;
  // The bordered matrix [[M - I, f(y(T))], [df_marker/dy at y(0), 0]] from a transition pass.
  Eigen::MatrixXd bordered(const Eigen::VectorXd& u, const ForwardResult& pass) const;

 private:
  const System& system_;
  std::size_t marker_;
  std::vector<double> sizes_;
};

// entrained, u = y at lights-on: y(T) - y(0) over one cycle.
class ForcedShooting final : public ShootingMap {
 public:
  ForcedShooting(const System& system, std::vector<double> sizes)
      : system_(system), sizes_(std::move(sizes)) {}
  Eigen::VectorXd residual(const Eigen::VectorXd& u, const Tolerances& tol) const override;
  Eigen::MatrixXd jacobian(const Eigen::VectorXd& u, const Tolerances& tol) const override;
  Eigen::VectorXd scale(const Eigen::VectorXd& u, const Tolerances& tol) const override;

 private:
  const System& system_;
  std::vector<double> sizes_;
};

struct NewtonResult {
  bool converged = false;
  Eigen::VectorXd u;
  int iterations = 0;
  int jacobians = 0;
  double last_step = NAN;  // the last update, in units of the tolerances (max over unknowns)
  std::string why_not;
  // The factorised Jacobian last used, for a rerun from the solution at other tolerances.
  std::optional<Eigen::PartialPivLU<Eigen::MatrixXd>> lu;
};

// Newton's method from u0, the residuals at `tol`, the Jacobians at `jacobian_tol` (or `lu`, the
// factorised Jacobian of an earlier solve, to begin with). Converged when an update is within
// the tolerances, or when the updates stop shrinking at a size close to them (the residual's
// integration error then dominates). An integration that fails is no convergence.
NewtonResult solve_shooting(const ShootingMap& map, const Eigen::VectorXd& u0,
                            const Tolerances& tol, const Tolerances& jacobian_tol,
                            std::optional<Eigen::PartialPivLU<Eigen::MatrixXd>> lu = std::nullopt);

}  // namespace simdriver::cycle
