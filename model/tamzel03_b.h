// The built-in model function: the derivatives of its 83 states, with its side effects
// on FORCE and OUTPUT.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/runtime.h"

namespace simdriver {

struct RunState;


// One evaluation: FORCE = ld(t), P = the parameters in force at t, dydt (83) from
// y (at least 83 elements, those after 83 unread), then the required outputs.
void tamzel03_b(RunState& state, double t, const double* y, std::size_t ny, double* dydt);

// The evaluations the integrator makes for itself. Only their derivatives are used, so
// they leave FORCE and OUTPUT alone; but a run that displays OUTPUT (output 136 required)
// displays it at every evaluation, so there each one is a full tamzel03_b.
void tamzel03_b_solver_rhs(RunState& state, double t, const double* y, std::size_t ny,
                           double* dydt);

// The evaluation at an accepted step: what tamzel03_b leaves in FORCE and OUTPUT (and on
// standard output) at (t, y); its derivatives, which nothing reads there, are skipped.
void tamzel03_b_accepted_point(RunState& state, double t, const double* y, std::size_t ny);

// The model as the function table and the integrator reach it: the three evaluations
// above on the run state, what the model needs of the name files (exactly 83 states, at
// least 238 parameters, 12 environment values, as the perturbation index is read on
// every evaluation, and 251 outputs) and its exact Jacobian.
extern const ModelEntry kTamzel03bModel;

void tamzel03_b_entry(CallContext& ctx, int nout, std::vector<Value>& out,
                      const std::vector<Value>& in);

// The model's row of the function table.
inline constexpr FunctionEntry kTamzel03bFunction{.name = "tamzel03_b",
                                                  .entry = tamzel03_b_entry,
                                                  .declared_inputs = 2,
                                                  .declared_outputs = 1,
                                                  .line = 2,
                                                  .model = &kTamzel03bModel};

}  // namespace simdriver
