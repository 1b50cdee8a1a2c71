// The built-in model function: the derivatives of its 83 states, with its side effects
// on FORCE and OUTPUT.
#include "model/tamzel03_b.h"

#include <algorithm>
#include <string>

#include "driver/run_state.h"
#include "environment/ld.h"
#include "environment/peturbation.h"
#include "model/equations.h"
#include "model/layout.h"
#include "model/output_block.h"
#include "model/output_table.h"
#include "platform/error.h"

namespace simdriver {

const ModelRequirements kTamzel03bRequirements{model::kNumStates, model::kNumParameters, 12,
                                               model::kNumOutputs};

namespace {

void check_state_size(std::size_t ny) {
  if (ny < model::kNumStates)
    throw Error("The model tamzel03_b needs a state vector of 83 elements; it was given " +
                std::to_string(ny) + ".");
}

}  // namespace

void tamzel03_b(RunState& state, double t, const double* y, std::size_t ny, double* dydt) {
  state.FORCE = ld(state, t);
  const double* P = parameters_in_force(state, t);
  check_state_size(ny);
  const double C = model::equations<double>(y, P, state.FORCE, dydt);
  model::output_block(state, y, P, state.FORCE, C);
}

void tamzel03_b_solver_rhs(RunState& state, double t, const double* y, std::size_t ny,
                           double* dydt) {
  if (model::displays_output(state)) return tamzel03_b(state, t, y, ny, dydt);
  const double light = ld(state, t);
  const double* P = parameters_in_force(state, t);
  check_state_size(ny);
  model::equations<double>(y, P, light, dydt);
}

void tamzel03_b_accepted_point(RunState& state, double t, const double* y, std::size_t ny) {
  state.FORCE = ld(state, t);
  const double* P = parameters_in_force(state, t);
  check_state_size(ny);
  const double C = model::free_C(y, P);
  model::output_block(state, y, P, state.FORCE, C);
}

void tamzel03_b_entry(CallContext& ctx, int nout, std::vector<Value>& out,
                      const std::vector<Value>& in) {
  check_call_counts("tamzel03_b", 2, 2, 1, nout, static_cast<int>(in.size()));
  const Value& t = require_argument(in, 0, "tamzel03_b", "t");
  if (!std::holds_alternative<double>(t))
    throw Error("The function \"tamzel03_b\" needs a number t.");
  const RunState& s = ctx.state;
  if (s.PARAMVALUES.size() < model::kNumParameters)
    throw Error("The model tamzel03_b needs " + std::to_string(model::kNumParameters) +
                " parameters; " + std::to_string(s.PARAMVALUES.size()) + " are set.");
  const std::size_t outputs_set = std::min(s.OPREQUIRED.size(), s.OUTPUT.size());
  if (outputs_set < model::kNumOutputs)
    throw Error("The model tamzel03_b needs 251 outputs; " + std::to_string(outputs_set) +
                " are set.");
  const Value& y = require_argument(in, 1, "tamzel03_b", "y");
  if (!std::holds_alternative<Column>(y))
    throw Error("The function \"tamzel03_b\" needs a state vector y.");
  const Column& yv = std::get<Column>(y);
  Column dydt(model::kNumStates);
  tamzel03_b(ctx.state, std::get<double>(t), yv.data(), yv.size(), dydt.data());
  out.assign(1, std::move(dydt));
}

}  // namespace simdriver
