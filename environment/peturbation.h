// The timed parameter perturbation: one parameter scaled by a factor inside a window.
#pragma once

#include <vector>

#include "platform/runtime.h"

namespace simdriver {

struct RunState;

// The parameter vector in force at t. Outside the window this is PARAMVALUES itself;
// inside it, state.perturbed_params holds a copy with one entry scaled. PARAMVALUES
// is never changed. Inside the window an E(12) that is not a whole number from 1 to
// the number of parameters stops the run.
const double* parameters_in_force(RunState& state, double t);

// The same as a fresh column, as the function returns it when invoked by name.
Column peturbation(const RunState& state, double t);

void peturbation_entry(CallContext& ctx, int nout, std::vector<Value>& out,
                       const std::vector<Value>& in);

// peturbation's row of the function table.
inline constexpr FunctionEntry kPeturbationFunction{.name = "peturbation",
                                                    .entry = peturbation_entry,
                                                    .declared_inputs = 1,
                                                    .declared_outputs = 1,
                                                    .line = 4};

}  // namespace simdriver
