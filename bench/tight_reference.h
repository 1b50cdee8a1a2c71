// Tight solutions of the model: the program's own integrator and exact Jacobian at tight
// tolerances, restarted at every switch of the light schedule and of the perturbation so that
// no step crosses a discontinuity.
#pragma once

#include <span>
#include <vector>

#include "bench/accuracy_metrics.h"
#include "model/model.h"
#include "model/run_model.h"
#include "state/model_scratch.h"
#include "state/prepared_inputs.h"

namespace simdriver::accuracy {

// The tolerances of a tight solution; the defaults are the reference's.
struct Tightness {
  double RelTol = 1e-10;
  double AbsTol = 1e-12;
  double MaxStep = 1;
};

// The model as a run evaluates it, on the parameters and environment values of a run with no
// output required, so an evaluation neither records nor displays anything.
struct TightModel {
  TightModel(const std::vector<double>& PARAMVALUES, const std::vector<double>& ENVVALUES);
  PreparedInputs inputs;
  ModelScratch scratch;
  RunModel model{model::tamzel03_b_model(), inputs, scratch};
};

// The state at t1 from y0 at t0, integrated in pieces split at the switches inside (t0, t1),
// each piece starting from the end of the one before. Every accepted step is appended to
// `steps` when given. Throws when the integrator fails.
std::vector<double> tight_solve(TightModel& state, std::span<const double> switches, double t0,
                                std::span<const double> y0, double t1, Rows* steps = nullptr,
                                const Tightness& tightness = {});

// The tight solution from y0 at 0 ended at each of `times` (ascending, all > 0), one chain:
// row k is an end-of-piece value at times[k], not an interpolation.
Rows tight_chain(TightModel& state, std::span<const double> switches, std::span<const double> y0,
                 std::span<const double> times, Rows* steps = nullptr,
                 const Tightness& tightness = {});

}  // namespace simdriver::accuracy
