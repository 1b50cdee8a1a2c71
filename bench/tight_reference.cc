// Tight solutions of the model: the program's own integrator and exact Jacobian at tight
// tolerances, restarted at every switch of the light schedule and of the perturbation
// (environment/schedule.h finds them).
#include "bench/tight_reference.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "model/jacobian.h"
#include "model/layout.h"
#include "model/tamzel03_b.h"
#include "model/output_table.h"
#include "platform/integrator.h"

namespace simdriver::accuracy {
namespace {

// A switch this close to a piece's end is left inside the piece: the jump acts for so short a
// time that its effect is far below the tight tolerances, and a sliver piece is not worth a start.
constexpr double kSwitchMargin = 1e-9;

}  // namespace

TightModel::TightModel(const std::vector<double>& PARAMVALUES,
                       const std::vector<double>& ENVVALUES) {
  inputs.modelname = "tamzel03_b";
  inputs.PARAMVALUES = PARAMVALUES;
  inputs.ENVVALUES = ENVVALUES;
  inputs.OPREQUIRED.assign(model::kNumOutputs, 0.0);
  scratch.OUTPUT.assign(model::kNumOutputs, 0.0);
}

std::vector<double> tight_solve(TightModel& state, std::span<const double> switches, double t0,
                                std::span<const double> y0, double t1, Rows* steps,
                                const Tightness& tightness) {
  if (!(t1 > t0)) throw std::invalid_argument("tight_solve: the span must increase");
  OdeOptions options;
  options.RelTol = tightness.RelTol;
  options.AbsTol = tightness.AbsTol;
  options.MaxStep = tightness.MaxStep;
  options.Tuning = tuning_for(tightness.RelTol);
  options.Tuning.keep_states = true;

  std::vector<double> ends;
  for (const double s : switches)
    if (s > t0 + kSwitchMargin && s < t1 - kSwitchMargin) ends.push_back(s);
  ends.push_back(t1);

  std::vector<double> y(y0.begin(), y0.end());
  double a = t0;
  for (const double b : ends) {
    const OdeSolution sol = ode15s(state.model, {a, b}, y, options);
    if (sol.failed || sol.time.empty())
      throw std::runtime_error("tight integration from t = " + std::to_string(a) + " to " +
                               std::to_string(b) + " failed: " + sol.reason);
    if (steps != nullptr) {
      if (steps->width == 0) steps->width = sol.ny;
      for (std::size_t k = 0; k < sol.time.size(); ++k)
        steps->append(sol.time[k], sol.results.data() + k * sol.ny);
    }
    y.assign(sol.results.end() - static_cast<std::ptrdiff_t>(sol.ny), sol.results.end());
    a = b;
  }
  return y;
}

Rows tight_chain(TightModel& state, std::span<const double> switches, std::span<const double> y0,
                 std::span<const double> times, Rows* steps, const Tightness& tightness) {
  Rows rows{y0.size(), {}, {}};
  std::vector<double> y(y0.begin(), y0.end());
  double t = 0;
  for (const double next : times) {
    y = tight_solve(state, switches, t, y, next, steps, tightness);
    rows.append(next, y.data());
    t = next;
  }
  return rows;
}

}  // namespace simdriver::accuracy
