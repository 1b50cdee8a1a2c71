// The backward integration: CVODES in negative time, one step at a time, the forward solution
// read from its recorded polynomials, the Newton matrix on the transposed pattern.
#include "cycle/adjoint.h"

#include <cvodes/cvodes.h>
#include <cvodes/cvodes_ls.h>
#include <nvector/nvector_serial.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <exception>

#include "cycle/cvodes_session.h"
#include "platform/error.h"

namespace simdriver::cycle {
namespace {

// Integrates the linear adjoint equation from t1 down to t0 beside a recorded solution.
// integrate_adjoint fills a Callbacks, hands its address to CVODES as user data and steps a
// CvodesSession piece by piece; the callbacks draw y and J from the cache that state_at keeps. J
// stays in its own pattern while the Newton matrix lives in the transposed one, linked by
// Transposed::source. The light is constant within a piece, so at an edge the new level is set and
// the saved Jacobian dropped before stepping resumes.
constexpr long kMaxSteps = 2'000'000;

// The pattern of J^T, and for each of its entries the entry of J it holds.
struct Transposed {
  SparsityPattern pattern;
  std::vector<std::size_t> source;
};

// A counting sort: the entries in each row of J are counted one slot up, summed into starts, then
// placed at their row's next free position. For a full 2 by 2 pattern, row_indices 0 1 0 1, the
// starts become 0 2 4 and source 0 2 1 3, so value 1 of J^T is value 2 of J.
Transposed transpose(const SparsityPattern& p) {
  Transposed t;
  const std::size_t n = p.n, nnz = p.nonzeros();
  t.pattern.n = n;
  t.pattern.column_starts.assign(n + 1, 0);
  for (std::size_t k = 0; k < nnz; ++k) ++t.pattern.column_starts[p.row_indices[k] + 1];
  for (std::size_t i = 0; i < n; ++i) t.pattern.column_starts[i + 1] += t.pattern.column_starts[i];
  t.pattern.row_indices.assign(nnz, 0);
  t.source.assign(nnz, 0);
  std::vector<std::int64_t> next(t.pattern.column_starts.begin(), t.pattern.column_starts.end() - 1);
  // Columns of J taken in order give each column of J^T its rows ascending.
  for (std::size_t j = 0; j < n; ++j)
    for (auto k = p.column_starts[j]; k < p.column_starts[j + 1]; ++k) {
      const auto at = static_cast<std::size_t>(next[static_cast<std::size_t>(p.row_indices[k])]++);
      t.pattern.row_indices[at] = static_cast<std::int64_t>(j);
      t.source[at] = static_cast<std::size_t>(k);
    }
  return t;
}

struct Callbacks {
  const System* system = nullptr;
  const DenseOrbit* orbit = nullptr;
  const SparsityPattern* pattern = nullptr;
  const Transposed* transposed = nullptr;
  std::size_t n = 0, np = 0;
  double light = 0;
  std::exception_ptr error;
  std::size_t hint = 0;
  // The forward state and its Jacobian at the last time asked for.
  double at_t = NAN;
  // The light is part of the key because an edge is visited at the same t under the old level and
  // then the new. NAN equals nothing, so the first request computes.
  double at_light = NAN;
  std::vector<double> y, J;
  std::vector<double> newton_JB;  // -J^T in the transposed pattern's order
  std::vector<std::size_t> diagonal;

  const double* P() const { return system->P.data(); }

  void state_at(double t) {
    if (t == at_t && light == at_light) return;
    orbit->evaluate(t, y.data(), &hint);
    system->model->jacobian(y.data(), P(), light, J.data());
    at_t = t;
    at_light = light;
  }
};

int rhs(sunrealtype t, N_Vector z, N_Vector zdot, void* data) {
  auto* c = static_cast<Callbacks*>(data);
  return guarded(c->error, [&] {
    c->state_at(t);
    const SparsityPattern& p = *c->pattern;
    const double* zd = N_VGetArrayPointer(z);
    double* out = N_VGetArrayPointer(zdot);
    bool finite = true;
    // Entry j of J^T z is column j of J times z, so J's own column storage serves here without the
    // transposed order.
    for (std::size_t j = 0; j < c->n; ++j) {
      double sum = 0;
      for (auto k = p.column_starts[j]; k < p.column_starts[j + 1]; ++k)
        sum += c->J[static_cast<std::size_t>(k)] * zd[p.row_indices[k]];
      out[j] = -sum;
      finite = finite && std::isfinite(out[j]);
    }
    // False becomes 1 in guarded, a recoverable failure: CVODES may retry with a smaller step.
    return finite;
  });
}

int quadrature_rhs(sunrealtype t, N_Vector z, N_Vector qdot, void* data) {
  auto* c = static_cast<Callbacks*>(data);
  return guarded(c->error, [&] {
    c->state_at(t);
    double* out = N_VGetArrayPointer(qdot);
    c->system->model->adjoint_parameter_derivatives(c->y.data(), c->P(), c->light,
                                                    N_VGetArrayPointer(z), out);
    return Eigen::Map<const Eigen::VectorXd>(out, static_cast<Eigen::Index>(c->np)).allFinite();
  });
}

int linear_system(sunrealtype t, N_Vector, N_Vector, SUNMatrix A, sunbooleantype jok,
                  sunbooleantype* jcur, sunrealtype gamma, void* data, N_Vector, N_Vector,
                  N_Vector) {
  auto* c = static_cast<Callbacks*>(data);
  *jcur = SUNFALSE;
  return guarded(c->error, [&] {
    // CVODES sets jok when the saved Jacobian may serve again with a new gamma; an empty newton_JB
    // overrules it.
    if (!jok || c->newton_JB.empty()) {
      c->state_at(t);
      c->newton_JB.resize(c->J.size());
      // The adjoint's Jacobian is -J^T, so the Newton matrix is I + gamma J^T. Backward in time
      // gamma is negative: with gamma = -0.1, a diagonal entry 2 of J gives 1 - 0.2 = 0.8.
      for (std::size_t k = 0; k < c->J.size(); ++k) c->newton_JB[k] = -c->J[c->transposed->source[k]];
      *jcur = SUNTRUE;
    }
    if (fill_newton_matrix(A, c->newton_JB, c->diagonal, gamma)) return true;
    // Dropping the values forces a fresh evaluation at the next call, even under jok.
    c->newton_JB.clear();
    return false;
  });
}

}  // namespace

AdjointResult integrate_adjoint(const System& system, const DenseOrbit& orbit, double t0,
                                double t1, std::span<const double> z1,
                                const AdjointOptions& options) {
  const std::size_t n = system.n(), np = system.model->num_parameters();
  const SparsityPattern& pattern = system.model->jacobian_pattern();
  if (z1.size() != n) throw Error("integrate_adjoint: the adjoint has the wrong size");
  // The negated comparison refuses a NAN bound as well.
  if (!(t1 > t0) || orbit.empty() || orbit.start() > t0 || orbit.end() < t1)
    throw Error("integrate_adjoint: the recorded solution does not cover the span");
  const Transposed transposed = transpose(pattern);

  Callbacks c;
  c.system = &system;
  c.orbit = &orbit;
  c.pattern = &pattern;
  c.transposed = &transposed;
  c.n = n;
  c.np = np;
  c.y.assign(n, 0.0);
  c.J.assign(pattern.nonzeros(), 0.0);
  c.diagonal = diagonal_positions(transposed.pattern);

  // The session keeps a reference to the pattern and CVODES a pointer to c, so both are declared
  // before it and outlive it.
  CvodesSession s(n, z1.data(), transposed.pattern);
  void* mem = s.mem();
  s.check(CVodeInit(mem, rhs, t1, s.y()), "CVodeInit");
  s.check(CVodeSetUserData(mem, &c), "CVodeSetUserData");
  s.check(CVodeSStolerances(mem, options.tol.rel, options.tol.abs), "CVodeSStolerances");
  s.attach_linear_solver(linear_system);
  N_Vector q = nullptr;
  if (options.quadrature) {
    q = s.vector(np);
    N_VConst(0.0, q);
    // CVODES leaves quadratures out of its error test by default, so the tolerances steer the
    // steps by z alone.
    s.check(CVodeQuadInit(mem, quadrature_rhs, q), "CVodeQuadInit");
  }

  AdjointResult result;
  result.samples.assign(options.samples.size(), {});
  for (std::size_t k = 0; k < options.samples.size(); ++k)
    if (options.samples[k] == t1) result.samples[k].assign(z1.begin(), z1.end());

  // The pieces, latest first: between switches of the light and jumps.
  std::vector<double> edges = system.switches(t0, t1);
  for (const auto& jump : options.jumps) {
    if (!(jump.first > t0 && jump.first < t1) || jump.second.size() != n)
      throw Error("integrate_adjoint: a jump lies outside the span or has the wrong size");
    edges.push_back(jump.first);
  }
  edges.push_back(t0);
  std::sort(edges.begin(), edges.end(), std::greater<>());
  // A jump at a switch, or two jumps at one time, make a single edge; each v is still added there.
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

  N_Vector dky = s.vector(n);
  double t = t1, t_step = t1;
  for (std::size_t piece = 0; piece < edges.size(); ++piece) {
    const double end = edges[piece];
    // The midpoint lies strictly inside the piece, so the level does not hang on which side of a
    // switch its end belongs to.
    c.light = system.light(0.5 * (t + end));
    if (piece > 0) {
      for (const auto& [at, v] : options.jumps)
        if (at == t)
          for (std::size_t i = 0; i < n; ++i) s.y_data()[i] += v[i];
      s.check(CVodeReInit(mem, t, s.y()), "CVodeReInit");
      // q goes back in with what it has gathered, so the integral continues across the edge
      // instead of restarting at 0.
      if (q != nullptr) s.check(CVodeQuadReInit(mem, q), "CVodeQuadReInit");
      c.newton_JB.clear();
    }
    // No step may cross an edge, where the right-hand side can jump, or run below t0. The stop
    // time lapses once reached, so each piece sets its own.
    s.check(CVodeSetStopTime(mem, end), "CVodeSetStopTime");
    for (;;) {
      const int flag = s.step(system, end, t, c.error, "the adjoint's integration");
      if (++result.steps > kMaxSteps)
        throw Error("the adjoint's integration took more than " + std::to_string(kMaxSteps) +
                    " steps by t = " + number_text(t));
      // CVODES interpolates over its last step, here [t, t_step], so samples are read before the
      // next one. A sample at a jump's time is taken on arrival and holds z before v is added.
      for (std::size_t k = 0; k < options.samples.size(); ++k) {
        const double ts = options.samples[k];
        if (!result.samples[k].empty() || ts < t || ts > t_step) continue;
        s.check(CVodeGetDky(mem, ts, 0, dky), "CVodeGetDky");
        result.samples[k].assign(N_VGetArrayPointer(dky), N_VGetArrayPointer(dky) + n);
      }
      t_step = t;
      if (flag == CV_TSTOP_RETURN || t <= end) break;
    }
    t = end;
    if (q != nullptr) s.check(CVodeGetQuad(mem, &t, q), "CVodeGetQuad");
    // CVodeGetQuad writes a time into t; the edge's own value is restored because the jumps are
    // matched by exact equality.
    t = end;
  }
  result.z.assign(s.y_data(), s.y_data() + n);
  if (q != nullptr) {
    // q ran from t1 down to t0: it holds minus the integral over [t0, t1].
    result.integral.resize(np);
    // For example, z . df/dp_k constant at 2 over [0, 24] leaves -48 in q and gives 48.
    for (std::size_t k = 0; k < np; ++k) result.integral[k] = -N_VGetArrayPointer(q)[k];
  }
  for (std::size_t k = 0; k < options.samples.size(); ++k)
    if (result.samples[k].empty()) throw Error("integrate_adjoint: a sample lies outside the span");
  return result;
}

}  // namespace simdriver::cycle
