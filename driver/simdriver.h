// The run driver: from the seven input files to the result files.
#pragma once

#include <vector>

#include "platform/runtime.h"

namespace simdriver {

class ResultSink;

struct SimdriverResult {
  std::vector<double> time;     // the recorded times
  std::vector<double> results;  // row-major, one row of states per recorded time
};

// The rows preallocated for a run of tmax hours: fix(tmax * 50 / 24), 50 per day.
double numRows_for(double tmax);

// One run in the current working directory: reads the input files named after the
// model, fills ctx.state, integrates over [0, tmax] recording every accepted step,
// and writes the result files. Stops with an Error on bad input; when the integration
// fails part-way it writes what was recorded and then stops with an Error.
SimdriverResult simdriver(CallContext& ctx);
// The same run with the result files handed to `sink` (a benchmark's can discard them);
// `keep_states` false leaves SimdriverResult::results empty, for a caller that asks
// only for the times.
SimdriverResult simdriver(CallContext& ctx, ResultSink& sink, bool keep_states = true);

void simdriver_entry(CallContext& ctx, int nout, std::vector<Value>& out,
                     const std::vector<Value>& in);

// simdriver's local function, and its row of the function table.
inline constexpr LocalFunction kSimdriverLocals[] = {{"simdriver/WriteToFile", 2, 0, 101}};
inline constexpr FunctionEntry kSimdriverFunction{.name = "simdriver",
                                                  .entry = simdriver_entry,
                                                  .declared_inputs = 0,
                                                  .declared_outputs = 2,
                                                  .line = 1,
                                                  .locals = kSimdriverLocals};

}  // namespace simdriver
