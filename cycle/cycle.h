// The clock computed: the free-running limit cycle (or, without one, the steady state) and the
// orbit entrained by a light/dark cycle, each with its Floquet multipliers, the orbit at N
// phases, and, for the limit cycle, the phase response (the adjoint normalised so that Z . f = 1)
// and the period's derivatives in every parameter; for the entrained orbit, the phase of
// entrainment's. One call per run, re-entrant: nothing is shared between calls.
#pragma once

#include <atomic>
#include <complex>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cycle/system.h"
#include "environment/light_dark_cycle.h"
#include "model/model.h"

namespace simdriver::cycle {

// What one run gives the engine: its model, parameters, starting state, light and outputs.
struct CycleProblem {
  const model::Model* model = nullptr;
  std::vector<double> parameters;  // model->num_parameters()
  std::vector<double> start;       // the run's starting state, model->num_states()
  double free_light = 0;           // the constant light of the free-running condition
  // The run's light/dark cycle (its phase offset places the run's start in it); none when the
  // run has no light/dark cycles, and then there is no entrained condition.
  std::optional<LightDarkCycle> entrainment;
  std::vector<std::size_t> outputs;  // the outputs to record along the orbit, 0-based
};

struct CycleOptions {
  std::size_t marker = 0;  // the state whose maximum marks the phase
  std::size_t points = 240;
  Tolerances tol;           // of the integrations; the error estimate reruns at 10 times these
  bool sensitivities = true;
  const std::atomic<int>* stop_signal = nullptr;
};

enum class Status {
  kLimitCycle,     // free: a stable periodic orbit
  kUnstableCycle,  // free: a periodic orbit with a multiplier other than the trivial one outside
                   // the unit circle
  kSteadyState,    // free: no limit cycle; a stable steady state
  kEntrained,      // entrained: a stable orbit of the cycle's period
  kUnstable,       // entrained: an orbit of the cycle's period that is not stable
  kNotEntrained,   // entrained: no orbit of the cycle's period
};
const char* status_name(Status status);

// One state's or output's course over the orbit.
struct Course {
  double min = 0, max = 0, mean = 0;
  double max_phase_h = 0;  // where the maximum lies, in the orbit's phase
};

struct ConditionResult {
  bool entrained_condition = false;  // false: the free-running one
  double light_level = 0;            // free: the constant light; entrained: the cycle's
  Status status = Status::kLimitCycle;
  std::string message;  // what the status rests on, in words
  // free: the period (limit cycle) or 2 pi / omega of the leading complex pair (steady state);
  // entrained: the cycle's period. NaN where there is none.
  double period_h = NAN;
  double psi_h = NAN;             // entrained: the marker's maximum, hours after lights-on
  double residual = NAN;          // the final shooting residual, in units of the tolerances
  double error_estimate_h = NAN;  // |period (free) or psi (entrained) at 10x the tolerances - at them|
  // The multipliers, largest modulus first. For the steady state: exp(lambda period) of the
  // Jacobian's eigenvalues lambda (listed in `eigenvalues`, in the same order).
  std::vector<std::complex<double>> multipliers;
  std::vector<std::complex<double>> eigenvalues;
  double trivial_multiplier_error = NAN;  // free limit cycle: |the multiplier nearest 1 - 1|
  double relaxation_cycles = NAN;         // -1 / ln |the leading non-trivial multiplier|

  // The orbit at `points` phases: phase_h[k] = k period / points, hours after the marker's
  // maximum (free) or after lights-on (entrained); the states and the recorded outputs,
  // row by row (points x n, points x outputs.size()); empty for a steady state.
  std::vector<double> phase_h;
  std::vector<double> states, outputs;
  std::vector<Course> state_courses, output_courses;

  // Free limit cycle: the adjoint Z at the same phases (points x n) normalised so that
  // Z . f = 1, the largest |Z . f - 1| over them, the light iPRC Z . df/dlight (hours of
  // advance per unit light-hour), and the parameter iPRCs Z . df/dp_k (points x
  // num_parameters); empty without sensitivities.
  std::vector<double> z;
  double zf_error = NAN;
  std::vector<double> light_iprc;
  std::vector<double> parameter_iprc;
  // dtau/dp_k = -integral over the cycle of Z . df/dp_k (free limit cycle), dpsi/dp_k
  // (entrained orbit); empty without them.
  std::vector<double> dtau_dp, dpsi_dp;
};

struct CycleResult {
  ConditionResult free;
  std::optional<ConditionResult> entrained;  // when the problem has a light/dark cycle
};

// Both conditions. A failure that leaves no result for the free condition (neither a limit
// cycle nor a steady state, an integration that blows up) is an Error saying why; an
// interrupt is an Error with exit status 128 + the signal.
CycleResult compute_cycle(const CycleProblem& problem, const CycleOptions& options);

}  // namespace simdriver::cycle
