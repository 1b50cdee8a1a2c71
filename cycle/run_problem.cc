// A prepared run as the engine's problem.
#include "cycle/run_problem.h"

#include <algorithm>

#include "environment/light_dark_cycle.h"
#include "environment/schedule.h"
#include "model/tamzel03_b.h"
#include "platform/error.h"

namespace simdriver::cycle {

const model::Model& typed_model(const RunInputs& inputs) {
  if (inputs.model == &kTamzel03bModel) return model::tamzel03_b_model();
  throw Error("the model " + inputs.modelname + " has no typed form for the clock engine");
}

CycleProblem cycle_problem(const Run& run, double free_light) {
  const model::Model& m = typed_model(run.inputs());
  const PreparedInputs& state = run.prepared_inputs();
  CycleProblem p;
  p.model = &m;
  // The name files may list more parameters than the model reads; it reads the first ones.
  p.parameters.assign(state.PARAMVALUES.begin(),
                      state.PARAMVALUES.begin() + static_cast<std::ptrdiff_t>(m.num_parameters()));
  p.start = run.initial_state();
  p.free_light = free_light;
  const Environment environment = run.environment();
  if (cycle_schedule(environment, run.tmax()).has_cycles) p.entrainment = light_dark_cycle(environment);
  for (std::size_t k = 0; k < std::min(state.OPREQUIRED.size(), m.num_outputs()); ++k)
    if (state.OPREQUIRED[k] != 0) p.outputs.push_back(k);
  return p;
}

}  // namespace simdriver::cycle
