// The built-in model function's row of the function table and its entry by name.
#include "model/tamzel03_b.h"

#include <algorithm>
#include <string>

#include "model/layout.h"
#include "model/model.h"
#include "model/output_table.h"
#include "platform/error.h"

namespace simdriver {

// Makes the built-in model callable by name. The row holds a pointer to the model's accessor, so
// the model itself is built on first use; the entry checks the call and the run's sizes, then
// evaluates through the run's own RunModel.
const ModelRow kTamzel03bModel(model::tamzel03_b_model);

void tamzel03_b_entry(CallContext& ctx, int nout, std::vector<Value>& out,
                      const std::vector<Value>& in) {
  check_counts(ctx.program, "tamzel03_b", nout, static_cast<int>(in.size()));
  const double t = number_argument(in, 0, "tamzel03_b", "t");
  RunModel& model = part_of<ModelOfRun>(ctx).run_model();
  const PreparedInputs& inputs = model.inputs();
  if (inputs.PARAMVALUES.size() < model::kNumParameters)
    throw Error("The model tamzel03_b needs " + std::to_string(model::kNumParameters) +
                " parameters; " + std::to_string(inputs.PARAMVALUES.size()) + " are set.");
  // Flags and output entries are indexed alike, so the shorter array decides: 251 flags with 200
  // entries gives 200 and throws.
  const std::size_t outputs_set = std::min(inputs.OPREQUIRED.size(), model.scratch().OUTPUT.size());
  if (outputs_set < model::kNumOutputs)
    throw Error("The model tamzel03_b needs 251 outputs; " + std::to_string(outputs_set) +
                " are set.");
  const std::span<const double> y = column_argument(in, 1, "tamzel03_b", "y");
  Column dydt(model::kNumStates);
  // The length of y is checked inside evaluate, which throws before dydt is written.
  model.evaluate(t, y.data(), y.size(), dydt.data());
  out.assign(1, std::move(dydt));
}

}  // namespace simdriver
