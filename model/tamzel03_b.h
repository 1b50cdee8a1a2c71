// The built-in model function: the derivatives of its 83 states, with its side effects
// on FORCE and OUTPUT.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/runtime.h"

namespace simdriver {

struct RunState;

// What the model needs of the name files: exactly 83 states, at least 238 parameters,
// 12 environment values (the perturbation index is read on every evaluation) and
// 251 outputs.
extern const ModelRequirements kTamzel03bRequirements;

// One evaluation: FORCE = ld(t), P = the parameters in force at t, dydt (83) from
// y (at least 83 elements, those after 83 unread), then the required outputs.
void tamzel03_b(RunState& state, double t, const double* y, std::size_t ny, double* dydt);

void tamzel03_b_entry(CallContext& ctx, int nout, std::vector<Value>& out,
                      const std::vector<Value>& in);

}  // namespace simdriver
