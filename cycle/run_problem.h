// The engine's problem from a run prepared from its seven inputs: the run's parameters (before
// any timed perturbation), its starting state, its light/dark cycle and its required outputs.
#pragma once

#include "cycle/cycle.h"
#include "driver/run.h"

namespace simdriver::cycle {

// The typed form of the run's model; an Error for a model that has none.
const model::Model& typed_model(const RunInputs& inputs);

// `run` must have been prepared. The free-running condition has the constant light
// `free_light`; the entrained one is the run's light/dark cycle, when the run's schedule has
// cycles at all.
CycleProblem cycle_problem(const Run& run, double free_light);

}  // namespace simdriver::cycle
