// The built-in model function: the derivatives of its 83 states, with its side effects
// on FORCE and OUTPUT.
#include "model/tamzel03_b.h"

#include <algorithm>
#include <string>

#include "state/run_state.h"
#include "environment/ld.h"
#include "environment/peturbation.h"
#include "model/equations.h"
#include "model/jacobian.h"
#include "model/layout.h"
#include "model/output_block.h"
#include "model/output_table.h"
#include "platform/error.h"

namespace simdriver {
namespace {

void check_state_size(std::size_t ny) {
  if (ny < model::kNumStates)
    throw Error("The model tamzel03_b needs a state vector of 83 elements; it was given " +
                std::to_string(ny) + ".");
}

Environment environment_of(const RunState& state) {
  return Environment(state.ENVVALUES, state.modelname);
}

const double* parameters_at(RunState& state, double t) {
  return parameters_in_force(environment_of(state), state.PARAMVALUES, state.perturbed_params, t);
}

}  // namespace

void tamzel03_b(RunState& state, double t, const double* y, std::size_t ny, double* dydt) {
  state.FORCE = ld(environment_of(state), t);
  const double* P = parameters_at(state, t);
  check_state_size(ny);
  const double C = model::equations<double>(y, P, state.FORCE, dydt);
  model::output_block(state, y, P, state.FORCE, C);
}

void tamzel03_b_solver_rhs(RunState& state, double t, const double* y, std::size_t ny,
                           double* dydt) {
  if (model::displays_output(state)) return tamzel03_b(state, t, y, ny, dydt);
  const double light = ld(environment_of(state), t);
  const double* P = parameters_at(state, t);
  check_state_size(ny);
  model::equations<double>(y, P, light, dydt);
}

void tamzel03_b_accepted_point(RunState& state, double t, const double* y, std::size_t ny) {
  state.FORCE = ld(environment_of(state), t);
  const double* P = parameters_at(state, t);
  check_state_size(ny);
  const double C = model::free_C(y, P);
  model::output_block(state, y, P, state.FORCE, C);
}

namespace {

void rhs(void* run, double t, const double* y, std::size_t ny, double* dydt) {
  tamzel03_b(*static_cast<RunState*>(run), t, y, ny, dydt);
}
void solver_rhs(void* run, double t, const double* y, std::size_t ny, double* dydt) {
  tamzel03_b_solver_rhs(*static_cast<RunState*>(run), t, y, ny, dydt);
}
void accepted_point(void* run, double t, const double* y, std::size_t ny) {
  tamzel03_b_accepted_point(*static_cast<RunState*>(run), t, y, ny);
}

}  // namespace

const ModelEntry kTamzel03bModel{
    .rhs = rhs,
    .solver_rhs = solver_rhs,
    .accepted_point = accepted_point,
    .requirements = {.states = model::kNumStates,
                     .parameters = model::kNumParameters,
                     .environment = 12,
                     .outputs = model::kNumOutputs},
    .jacobian = &kTamzel03bJacobian,
};

void tamzel03_b_entry(CallContext& ctx, int nout, std::vector<Value>& out,
                      const std::vector<Value>& in) {
  check_counts(ctx.program, "tamzel03_b", nout, static_cast<int>(in.size()));
  const double t = number_argument(in, 0, "tamzel03_b", "t");
  RunState& s = run_of<RunState>(ctx);
  if (s.PARAMVALUES.size() < model::kNumParameters)
    throw Error("The model tamzel03_b needs " + std::to_string(model::kNumParameters) +
                " parameters; " + std::to_string(s.PARAMVALUES.size()) + " are set.");
  const std::size_t outputs_set = std::min(s.OPREQUIRED.size(), s.OUTPUT.size());
  if (outputs_set < model::kNumOutputs)
    throw Error("The model tamzel03_b needs 251 outputs; " + std::to_string(outputs_set) +
                " are set.");
  const std::span<const double> y = column_argument(in, 1, "tamzel03_b", "y");
  Column dydt(model::kNumStates);
  tamzel03_b(s, t, y.data(), y.size(), dydt.data());
  out.assign(1, std::move(dydt));
}

}  // namespace simdriver
