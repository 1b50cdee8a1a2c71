// The timed parameter perturbation: one parameter scaled by a factor inside a window.
#include "environment/peturbation.h"

#include <cmath>
#include <string>

#include "state/run_state.h"
#include "environment/environment_values.h"
#include "platform/error.h"

namespace simdriver {
namespace {

struct Scaling {
  std::size_t index = 0;  // 1-based; 0 when nothing is scaled
  double factor = 1;
};

// E(12) is read on every call; E(13) to E(15) only as far as the window test needs.
Scaling scaling_at(const RunState& state, double t) {
  const double which = environment_value(state, 12, "perturbed parameter");
  if (which == 0) return {};
  if (!(t >= environment_value(state, 14, "perturbation start"))) return {};
  if (!(t < environment_value(state, 15, "perturbation end"))) return {};
  const std::size_t n = state.PARAMVALUES.size();
  if (!(which >= 1 && which <= static_cast<double>(n) && std::floor(which) == which)) {
    throw Error("Environment value 12 (perturbed parameter) is " + number_text(which) +
                " at t = " + number_text(t) +
                ", inside the perturbation window; it must be a whole number from 1 to " +
                std::to_string(n) + " (the parameters named in " + state.modelname + ".prm).");
  }
  const double factor = environment_value(state, 13, "perturbation factor");
  return {static_cast<std::size_t>(which), factor};
}

}  // namespace

const double* parameters_in_force(RunState& state, double t) {
  const Scaling s = scaling_at(state, t);
  if (s.index == 0) return state.PARAMVALUES.data();
  state.perturbed_params.assign(state.PARAMVALUES.begin(), state.PARAMVALUES.end());
  state.perturbed_params[s.index - 1] = state.perturbed_params[s.index - 1] * s.factor;
  return state.perturbed_params.data();
}

Column peturbation(const RunState& state, double t) {
  Column P = state.PARAMVALUES;
  const Scaling s = scaling_at(state, t);
  if (s.index != 0) P[s.index - 1] = P[s.index - 1] * s.factor;
  return P;
}

void peturbation_entry(CallContext& ctx, int nout, std::vector<Value>& out,
                       const std::vector<Value>& in) {
  check_counts(ctx.program, "peturbation", nout, static_cast<int>(in.size()));
  const double t = number_argument(in, 0, "peturbation", "t");
  out.assign(1, peturbation(run_of<RunState>(ctx), t));
}

}  // namespace simdriver
