// A model as a run evaluates it, for tests: the prepared inputs and the scratch a run would
// own, the model over them, and the run context through which the functions entered by name
// find the model and the environment.
#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "environment/environment.h"
#include "environment/environment_names.h"
#include "model/model.h"
#include "model/run_model.h"
#include "platform/runtime.h"
#include "state/model_scratch.h"
#include "state/prepared_inputs.h"

namespace test_support {

class ModelRun : public simdriver::RunContext,
                       public simdriver::ModelOfRun,
                       public simdriver::EnvironmentOfRun {
 public:
  explicit ModelRun(const simdriver::model::Model& model = simdriver::model::tamzel03_b_model())
      : model_(model, inputs, scratch) {
    inputs.modelname = "tamzel03_b";
    scratch.display = nullptr;
  }
  ModelRun(const ModelRun&) = delete;
  ModelRun& operator=(const ModelRun&) = delete;

  // Both read afresh at every evaluation.
  simdriver::PreparedInputs inputs;
  simdriver::ModelScratch scratch;

  simdriver::RunModel& run_model() override { return model_; }
  simdriver::Environment environment() const override {
    return simdriver::Environment(inputs.ENVVALUES, inputs.modelname);
  }
  std::span<const double> parameter_values() const override { return inputs.PARAMVALUES; }

 private:
  simdriver::RunModel model_;
};

// Sets the environment value of the shipped name `name` ("pulse_start", ...), as a .vals line
// naming it would.
inline void set_environment(simdriver::PreparedInputs& inputs, std::string_view name,
                            double value) {
  const auto& names = simdriver::environment::kEnvironment;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (names[k].name != name) continue;
    if (inputs.ENVVALUES.size() <= k) inputs.ENVVALUES.resize(k + 1, 1.0);
    inputs.ENVVALUES[k] = value;
    return;
  }
  throw std::invalid_argument("no environment value " + std::string(name));
}

}  // namespace test_support
