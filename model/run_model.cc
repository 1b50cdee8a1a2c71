// The model as a run evaluates it: the light, the parameters in force, the output block.
#include "model/run_model.h"

#include <string>

#include "environment/ld.h"
#include "environment/peturbation.h"
#include "model/output_block.h"
#include "platform/error.h"

namespace simdriver {

// Evaluates the model at one time point: the environment is built afresh from the run's inputs, it
// gives the light and the parameters in force at t, and the pure model is called with both.
// evaluate and accepted_point keep the light in the scratch's FORCE and fill the output block
// there. jacobian_values, and derivatives when nothing is displayed, hold the light in a local
// instead, so the integrator's own calls leave those results alone.
ModelRequirements ModelRow::requirements() const {
  const model::Model& m = model();
  return {.states = m.num_states(),
          .parameters = m.num_parameters(),
          .environment = Environment::kEvaluationValues,
          .outputs = m.num_outputs()};
}

RunModel::RunModel(const model::Model& model, const PreparedInputs& inputs, ModelScratch& scratch)
    : model_(model),
      inputs_(inputs),
      scratch_(scratch),
      jacobian_{&model.jacobian_pattern(), model.newton_lu()} {}

bool RunModel::displays_output() const {
  return model::displays_output(inputs_.OPREQUIRED, scratch_.display);
}

const double* RunModel::parameters_at(const Environment& environment, double t) {
  return parameters_in_force(environment, inputs_.PARAMVALUES, scratch_.perturbed_params, t);
}

// Refuses only a short vector: with 83 states, 82 elements throw and 90 pass. The model takes y as
// a bare pointer with no length, so this must run before y is handed to it.
void RunModel::check_state_size(std::size_t ny) const {
  if (ny < model_.num_states())
    throw Error("The model " + inputs_.modelname + " needs a state vector of " +
                std::to_string(model_.num_states()) + " elements; it was given " +
                std::to_string(ny) + ".");
}

void RunModel::evaluate(double t, const double* y, std::size_t ny, double* dydt) {
  const Environment e = environment();
  scratch_.FORCE = ld(e, t);
  const double* P = parameters_at(e, t);
  // A throw here leaves FORCE already set for t, but dydt and the output block not yet written.
  check_state_size(ny);
  model_.derivatives(y, P, scratch_.FORCE, dydt);
  model::output_block(model_, y, P, scratch_.FORCE, inputs_.OPREQUIRED.data(), displays_output(),
                      scratch_);
}

void RunModel::accepted_point(double t, const double* y, std::size_t ny) {
  const Environment e = environment();
  scratch_.FORCE = ld(e, t);
  const double* P = parameters_at(e, t);
  check_state_size(ny);
  model::output_block(model_, y, P, scratch_.FORCE, inputs_.OPREQUIRED.data(), displays_output(),
                      scratch_);
}

void RunModel::derivatives(double t, const double* y, std::size_t ny, double* dydt) {
  // This path overwrites FORCE and the output block even at the integrator's trial points.
  if (displays_output()) return evaluate(t, y, ny, dydt);
  const Environment e = environment();
  const double light = ld(e, t);
  const double* P = parameters_at(e, t);
  check_state_size(ny);
  model_.derivatives(y, P, light, dydt);
}

void RunModel::jacobian_values(double t, const double* y, std::size_t ny, double* values) {
  check_state_size(ny);
  const Environment e = environment();
  const double light = ld(e, t);
  const double* P = parameters_at(e, t);
  model_.jacobian(y, P, light, values);
}

void RunModel::finish_display() {
  if (displays_output()) model::finish_display(scratch_);
}

}  // namespace simdriver
