// The model as a run evaluates it: the pure model at each t with the light level and the
// parameters in force that the run's environment gives there, leaving FORCE, the required
// entries of OUTPUT and the display of OUTPUT in the run's scratch.
#pragma once

#include <cstddef>

#include "environment/environment.h"
#include "model/model.h"
#include "platform/integrator.h"
#include "platform/runtime.h"
#include "platform/sparse_jacobian.h"
#include "state/model_scratch.h"
#include "state/prepared_inputs.h"

namespace simdriver {

// A model's row of the function table, with the model it stands for.
class ModelRow final : public ModelEntry {
 public:
  explicit constexpr ModelRow(const model::Model& (*model)()) : model_(model) {}
  const model::Model& model() const { return model_(); }
  // Exactly the model's states, at least its parameters and outputs, and the environment
  // values that every evaluation reads.
  ModelRequirements requirements() const override;

 private:
  const model::Model& (*model_)();
};

class RunModel final : public OdeSystem {
 public:
  // The run's prepared inputs and scratch, which must outlive it and are read afresh at every
  // evaluation; scratch.OUTPUT holds an entry per output and OPREQUIRED a flag per output of
  // the model.
  RunModel(const model::Model& model, const PreparedInputs& inputs, ModelScratch& scratch);
  RunModel(const RunModel&) = delete;
  RunModel& operator=(const RunModel&) = delete;

  // One evaluation of the model function at (t, y), y of at least num_states elements (those
  // after them unread): FORCE = ld(t), the parameters in force at t, dydt (num_states), then
  // the required outputs and, when the run displays OUTPUT, its display.
  void evaluate(double t, const double* y, std::size_t ny, double* dydt);
  // What the model function leaves at (t, y) (FORCE, the required outputs, the display),
  // without its derivatives: the evaluation at an accepted point.
  void accepted_point(double t, const double* y, std::size_t ny);

  // The evaluations the integrator makes for itself: only their derivatives are used, so they
  // leave FORCE and OUTPUT alone; but a run that displays OUTPUT displays it at every
  // evaluation, so there each is a full evaluate().
  void derivatives(double t, const double* y, std::size_t ny, double* dydt) override;
  // The model's exact Jacobian, at the light and the parameters in force at t; FORCE and
  // OUTPUT are left alone.
  const SparseJacobian* jacobian() const override { return &jacobian_; }
  void jacobian_values(double t, const double* y, std::size_t ny, double* values) override;

  // Whether each evaluation displays OUTPUT (output 136 required, a display to show it on).
  bool displays_output() const;
  // Flushes the display at the end of an integration that displayed OUTPUT.
  void finish_display();

  const model::Model& model() const { return model_; }
  const PreparedInputs& inputs() const { return inputs_; }
  const ModelScratch& scratch() const { return scratch_; }

 private:
  Environment environment() const { return Environment(inputs_.ENVVALUES, inputs_.modelname); }
  const double* parameters_at(const Environment& environment, double t);
  void check_state_size(std::size_t ny) const;

  const model::Model& model_;
  const PreparedInputs& inputs_;
  ModelScratch& scratch_;
  SparseJacobian jacobian_;
};

// What the model function entered by name asks of its run: the model as the run evaluates it.
class ModelOfRun {
 public:
  virtual RunModel& run_model() = 0;

 protected:
  ~ModelOfRun() = default;
};

}  // namespace simdriver
