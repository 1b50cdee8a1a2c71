// The forward integration: CVODES one step at a time, restarted at every switch of the light,
// with the staggered sensitivities of the initial state on the exact Jacobian.
#include "cycle/forward.h"

#include <cvodes/cvodes.h>
#include <cvodes/cvodes_ls.h>
#include <nvector/nvector_serial.h>

#include <Eigen/SparseCore>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "cycle/cvodes_session.h"
#include "platform/error.h"

namespace simdriver::cycle {
namespace {

// More accepted steps than this in one integration is a step size that has collapsed.
constexpr long kMaxSteps = 2'000'000;

using SparseMap = Eigen::Map<const Eigen::SparseMatrix<double, Eigen::ColMajor, std::int64_t>>;

// What the callbacks reach: the system, the light of the piece being integrated, and the
// Jacobians (the Newton matrix's, and the last one the sensitivities used, kept by its point).
struct Callbacks {
  const System* system = nullptr;
  const SparsityPattern* pattern = nullptr;
  std::size_t n = 0;
  double light = 0;
  int marker = -1;
  std::exception_ptr error;
  std::vector<double> newton_J;
  std::vector<std::size_t> diagonal;
  std::vector<double> J, J_y;
  double J_light = 0;
  bool have_J = false;
  std::vector<double> dydt;
  // The sensitivities row by row, so that each entry of J scales one contiguous row.
  Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> S, SD;

  const double* P() const { return system->P.data(); }

  const std::vector<double>& jacobian_at(const double* y) {
    if (!have_J || J_light != light || std::memcmp(J_y.data(), y, n * sizeof(double)) != 0) {
      system->model->jacobian(y, P(), light, J.data());
      std::copy(y, y + n, J_y.begin());
      J_light = light;
      have_J = true;
    }
    return J;
  }
};

bool all_finite(const double* v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

int rhs(sunrealtype, N_Vector y, N_Vector ydot, void* data) {
  auto* c = static_cast<Callbacks*>(data);
  return guarded(c->error, [&] {
    double* out = N_VGetArrayPointer(ydot);
    c->system->model->derivatives(N_VGetArrayPointer(y), c->P(), c->light, out);
    return all_finite(out, c->n);
  });
}

int linear_system(sunrealtype, N_Vector y, N_Vector, SUNMatrix A, sunbooleantype jok,
                  sunbooleantype* jcur, sunrealtype gamma, void* data, N_Vector, N_Vector,
                  N_Vector) {
  auto* c = static_cast<Callbacks*>(data);
  *jcur = SUNFALSE;
  return guarded(c->error, [&] {
    if (!jok || c->newton_J.empty()) {
      c->newton_J = c->jacobian_at(N_VGetArrayPointer(y));
      *jcur = SUNTRUE;
    }
    if (fill_newton_matrix(A, c->newton_J, c->diagonal, gamma)) return true;
    c->newton_J.clear();
    return false;
  });
}

// d/dt S = J S for every column of the transition matrix at once.
int sensitivity_rhs(int ns, sunrealtype, N_Vector y, N_Vector, N_Vector* yS, N_Vector* ySdot,
                    void* data, N_Vector, N_Vector) {
  auto* c = static_cast<Callbacks*>(data);
  return guarded(c->error, [&] {
    const std::vector<double>& J = c->jacobian_at(N_VGetArrayPointer(y));
    const SparsityPattern& p = *c->pattern;
    const auto n = static_cast<Eigen::Index>(c->n);
    const SparseMap Jm(n, n, static_cast<Eigen::Index>(J.size()), p.column_starts.data(),
                       p.row_indices.data(), J.data());
    for (int j = 0; j < ns; ++j) {
      const double* v = N_VGetArrayPointer(yS[j]);
      for (Eigen::Index i = 0; i < n; ++i) c->S(i, j) = v[i];
    }
    c->SD.noalias() = Jm * c->S;
    for (int j = 0; j < ns; ++j) {
      double* v = N_VGetArrayPointer(ySdot[j]);
      for (Eigen::Index i = 0; i < n; ++i) v[i] = c->SD(i, j);
    }
    return c->SD.allFinite();
  });
}

// The marker's derivative: through 0 at its extrema.
int marker_slope(sunrealtype, N_Vector y, sunrealtype* g, void* data) {
  auto* c = static_cast<Callbacks*>(data);
  return guarded(c->error, [&] {
    c->system->model->derivatives(N_VGetArrayPointer(y), c->P(), c->light, c->dydt.data());
    g[0] = c->dydt[static_cast<std::size_t>(c->marker)];
    return true;
  }) == 0 ? 0 : -1;
}

Eigen::MatrixXd matrix_of(N_Vector* columns, std::size_t n) {
  Eigen::MatrixXd M(n, n);
  for (std::size_t j = 0; j < n; ++j)
    M.col(static_cast<Eigen::Index>(j)) =
        Eigen::Map<const Eigen::VectorXd>(N_VGetArrayPointer(columns[j]), static_cast<Eigen::Index>(n));
  return M;
}

}  // namespace

ForwardResult integrate_forward(const System& system, double t0, double t1,
                                std::span<const double> y0, const ForwardOptions& options) {
  const std::size_t n = system.n();
  const SparsityPattern& pattern = system.model->jacobian_pattern();
  if (y0.size() != n) throw Error("integrate_forward: the state has the wrong size");
  if (!(t1 > t0)) throw Error("integrate_forward: the span must be increasing");

  Callbacks c;
  c.system = &system;
  c.pattern = &pattern;
  c.n = n;
  c.marker = options.extrema_of;
  c.diagonal = diagonal_positions(pattern);
  c.J.assign(pattern.nonzeros(), 0.0);
  c.J_y.assign(n, 0.0);
  c.dydt.assign(n, 0.0);

  CvodesSession s(n, y0.data(), pattern);
  void* mem = s.mem();
  s.check(CVodeInit(mem, rhs, t0, s.y()), "CVodeInit");
  s.check(CVodeSetUserData(mem, &c), "CVodeSetUserData");
  s.check(CVodeSStolerances(mem, options.tol.rel, options.tol.abs), "CVodeSStolerances");
  s.attach_linear_solver(linear_system, system.model->newton_lu());

  const int ns = options.transition ? static_cast<int>(n) : 0;
  N_Vector* yS = nullptr;
  if (ns > 0) {
    yS = s.vectors(ns);
    for (int j = 0; j < ns; ++j) {
      N_VConst(0.0, yS[j]);
      N_VGetArrayPointer(yS[j])[j] = 1.0;
    }
    c.S.resize(static_cast<Eigen::Index>(n), ns);
    c.SD.resize(static_cast<Eigen::Index>(n), ns);
    s.check(CVodeSensInit(mem, ns, CV_STAGGERED, sensitivity_rhs, yS), "CVodeSensInit");
    // Column j moves the state j by its own size: its tolerance is the states' over that size.
    std::vector<double> abstol_s(static_cast<std::size_t>(ns));
    for (std::size_t j = 0; j < n; ++j) {
      const double size = options.sizes.empty() ? std::fabs(y0[j]) : options.sizes[j];
      abstol_s[j] = options.tol.abs / std::max(size, options.tol.abs / options.tol.rel);
    }
    s.check(CVodeSensSStolerances(mem, options.tol.rel, abstol_s.data()), "CVodeSensSStolerances");
    // Steps chosen for the states alone: the matrix then has its leading multipliers to about
    // the tolerances at half the steps; its fast-contracting columns are less exact, which the
    // adjoint makes up for by a cycle of its own before it is used (see cycle.cc).
    s.check(CVodeSetSensErrCon(mem, SUNFALSE), "CVodeSetSensErrCon");
  }
  bool roots = options.extrema_of >= 0;
  if (roots) {
    s.check(CVodeRootInit(mem, 1, marker_slope), "CVodeRootInit");
    // An extremum at the very start is the start itself, not a root to report.
    s.check(CVodeSetNoInactiveRootWarn(mem), "CVodeSetNoInactiveRootWarn");
  }

  ForwardResult result;
  result.orbit = DenseOrbit(n);
  result.largest.resize(n);
  for (std::size_t i = 0; i < n; ++i) result.largest[i] = std::fabs(y0[i]);
  std::vector<double> edges = system.switches(t0, t1);
  edges.push_back(t1);
  N_Vector dky = s.vector(n);
  std::vector<double> d;
  double t = t0, t_step = t0;
  for (std::size_t piece = 0; piece < edges.size(); ++piece) {
    const double end = edges[piece];
    c.light = system.light(0.5 * (t + end));
    if (piece > 0) {
      // The light jumps here: the solution's history from before is no guide past it.
      s.check(CVodeReInit(mem, t, s.y()), "CVodeReInit");
      if (ns > 0) {
        double reached = 0;
        s.check(CVodeGetSens(mem, &reached, yS), "CVodeGetSens");
        s.check(CVodeSensReInit(mem, CV_STAGGERED, yS), "CVodeSensReInit");
      }
      c.newton_J.clear();
    }
    s.check(CVodeSetStopTime(mem, end), "CVodeSetStopTime");
    for (;;) {
      const int flag = s.step(system, end, t, c.error, "the integration",
                              {roots ? CV_ILL_INPUT : CV_SUCCESS});
      if (flag == CV_ILL_INPUT) {
        // Roots at and very near one time: the marker's derivative stays at 0 (a marker gone
        // flat), which has no extrema to find from here on.
        s.check(CVodeRootInit(mem, 0, nullptr), "CVodeRootInit");
        roots = false;
        continue;
      }
      if (flag == CV_ROOT_RETURN) {
        Extremum m;
        m.t = t;
        int direction = 0;
        s.check(CVodeGetRootInfo(mem, &direction), "CVodeGetRootInfo");
        m.maximum = direction < 0;
        m.y.assign(s.y_data(), s.y_data() + n);
        if (ns > 0) {
          s.check(CVodeGetSensDky(mem, t, 0, yS), "CVodeGetSensDky");
          m.transition = matrix_of(yS, n);
        }
        result.extrema.push_back(std::move(m));
        continue;
      }
      if (++result.steps > kMaxSteps)
        throw Error("the integration took more than " + std::to_string(kMaxSteps) +
                    " steps by t = " + number_text(t) + ": its step size has collapsed");
      if (options.record) {
        int order = 0;
        s.check(CVodeGetLastOrder(mem, &order), "CVodeGetLastOrder");
        const double H = t - t_step;
        d.resize(static_cast<std::size_t>(order + 1) * n);
        double scale = 1;
        for (int k = 0; k <= order; ++k) {
          s.check(CVodeGetDky(mem, t, k, dky), "CVodeGetDky");
          const double* v = N_VGetArrayPointer(dky);
          if (k > 0) scale *= H / k;
          for (std::size_t i = 0; i < n; ++i) d[static_cast<std::size_t>(k) * n + i] = v[i] * scale;
        }
        result.orbit.append(t_step, t, order, d.data());
      }
      for (std::size_t i = 0; i < n; ++i)
        result.largest[i] = std::max(result.largest[i], std::fabs(s.y_data()[i]));
      t_step = t;
      if (flag == CV_TSTOP_RETURN || t >= end) break;
    }
    t = end;
  }
  result.y.assign(s.y_data(), s.y_data() + n);
  if (!all_finite(result.y.data(), n))
    throw Error("the state is not finite at t = " + number_text(t1));
  if (ns > 0) {
    s.check(CVodeGetSens(mem, &t, yS), "CVodeGetSens");
    result.transition = matrix_of(yS, n);
  }
  return result;
}

}  // namespace simdriver::cycle
