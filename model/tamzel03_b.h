// The built-in model function tamzel03_b as the function table holds it: its row, with the
// typed model it stands for, and its entry by name.
#pragma once

#include <vector>

#include "model/run_model.h"
#include "platform/runtime.h"

namespace simdriver {

// The model as the function table and the integrator reach it: the typed model (83 states,
// 238 parameters, 251 outputs, its exact Jacobian) and the sizes it needs of the name files.
extern const ModelRow kTamzel03bModel;

// tamzel03_b(t, y) -> dydt, evaluated as the run evaluates the model (RunModel::evaluate).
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
