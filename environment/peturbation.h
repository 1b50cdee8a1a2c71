// The timed parameter perturbation: one parameter scaled by a factor inside a window.
#pragma once

#include <span>
#include <vector>

#include "environment/environment.h"
#include "platform/runtime.h"

namespace simdriver {

// The parameter vector in force at t. Outside the window this is PARAMVALUES itself;
// inside it, `scratch` holds a copy with one entry scaled. PARAMVALUES is never changed.
// Inside the window a perturbed_parameter that is not a whole number from 1 to the number
// of parameters stops the run.
const double* parameters_in_force(const Environment& environment,
                                  std::span<const double> PARAMVALUES, std::vector<double>& scratch,
                                  double t);

// The same as a fresh column, as the function returns it when invoked by name.
Column peturbation(const Environment& environment, std::span<const double> PARAMVALUES, double t);

void peturbation_entry(CallContext& ctx, int nout, std::vector<Value>& out,
                       const std::vector<Value>& in);

// peturbation's row of the function table.
inline constexpr FunctionEntry kPeturbationFunction{.name = "peturbation",
                                                    .entry = peturbation_entry,
                                                    .declared_inputs = 1,
                                                    .declared_outputs = 1,
                                                    .line = 4};

}  // namespace simdriver
