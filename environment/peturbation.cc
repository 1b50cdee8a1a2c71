// The timed parameter perturbation: one parameter scaled by a factor inside a window.
#include "environment/peturbation.h"

#include <cmath>
#include <string>

#include "platform/error.h"

namespace simdriver {
namespace {

struct Scaling {
  std::size_t index = 0;  // 1-based; 0 when nothing is scaled
  double factor = 1;
};

// The perturbed parameter is read on every call, the window's ends only as far as the
// window test needs them, the factor only inside the window.
Scaling scaling_at(const Environment& e, std::size_t parameters, double t) {
  const double which = e.perturbed_parameter();
  if (which == 0) return {};
  if (!(t >= e.perturbation_start())) return {};
  if (!(t < e.perturbation_end())) return {};
  if (!(which >= 1 && which <= static_cast<double>(parameters) && std::floor(which) == which)) {
    throw Error("Environment value 12 (perturbed parameter) is " + number_text(which) +
                " at t = " + number_text(t) +
                ", inside the perturbation window; it must be a whole number from 1 to " +
                std::to_string(parameters) + " (the parameters named in " +
                std::string(e.modelname()) + ".prm).");
  }
  return {static_cast<std::size_t>(which), e.perturbation_factor()};
}

}  // namespace

const double* parameters_in_force(const Environment& e, std::span<const double> PARAMVALUES,
                                  std::vector<double>& scratch, double t) {
  const Scaling s = scaling_at(e, PARAMVALUES.size(), t);
  if (s.index == 0) return PARAMVALUES.data();
  scratch.assign(PARAMVALUES.begin(), PARAMVALUES.end());
  scratch[s.index - 1] = scratch[s.index - 1] * s.factor;
  return scratch.data();
}

Column peturbation(const Environment& e, std::span<const double> PARAMVALUES, double t) {
  Column P(PARAMVALUES.begin(), PARAMVALUES.end());
  const Scaling s = scaling_at(e, PARAMVALUES.size(), t);
  if (s.index != 0) P[s.index - 1] = P[s.index - 1] * s.factor;
  return P;
}

void peturbation_entry(CallContext& ctx, int nout, std::vector<Value>& out,
                       const std::vector<Value>& in) {
  check_counts(ctx.program, "peturbation", nout, static_cast<int>(in.size()));
  const double t = number_argument(in, 0, "peturbation", "t");
  const EnvironmentOfRun& run = part_of<EnvironmentOfRun>(ctx);
  out.assign(1, peturbation(run.environment(), run.parameter_values(), t));
}

}  // namespace simdriver
