// The run driver: from the seven input files to the result files.
#pragma once

#include <cstdio>
#include <vector>

#include "results/write_to_file.h"
#include "platform/runtime.h"

namespace simdriver {

class InterruptHandling;
class ResultSink;

struct SimdriverResult {
  std::vector<double> time;     // the recorded times
  std::vector<double> results;  // row-major, one row of states per recorded time
};

// One run in the current working directory: reads the input files named after the
// model, prepares the run of ctx, integrates over [0, tmax] recording every accepted step,
// and writes the result files. Stops with an Error on bad input; when the integration
// fails part-way it writes what was recorded and then stops with an Error.
SimdriverResult simdriver(CallContext& ctx);
// What the program adds around the three steps of its run; each is off unless asked for.
struct ProgramRun {
  // Lock the working directory for the run and sweep it of leftover temporaries, check
  // before the integration that the results can be written there, and name on standard
  // error, after writing, the results of earlier runs that this run did not replace
  // (see RunDirectory).
  bool own_directory = false;
  // Stop the integration at the next step on the first SIGINT, SIGTERM or SIGHUP and write
  // what was recorded, or end once the results are in place when one comes while they are
  // written; then Error "interrupted at t = X of T hours" with exit status 128 + the signal.
  InterruptHandling* interrupts = nullptr;
  // Where to show the progress line of a long integration, or nullptr.
  std::FILE* progress = nullptr;
};

// The same run with the result files handed to `sink` (a benchmark's can discard them);
// `keep_states` false leaves SimdriverResult::results empty, for a caller that asks
// only for the times.
SimdriverResult simdriver(CallContext& ctx, ResultSink& sink, bool keep_states = true,
                          const ProgramRun& program = {});

// The program's entry: simdriver on the working directory with everything ProgramRun
// offers, the progress line only when standard error is a terminal.
void simdriver_entry(CallContext& ctx, int nout, std::vector<Value>& out,
                     const std::vector<Value>& in);

// simdriver's local function, and its row of the function table.
inline constexpr LocalFunction kSimdriverLocals[] = {kWriteToFileLocal};
inline constexpr FunctionEntry kSimdriverFunction{.name = "simdriver",
                                                  .entry = simdriver_entry,
                                                  .declared_inputs = 0,
                                                  .declared_outputs = 2,
                                                  .line = 1,
                                                  .locals = kSimdriverLocals};

}  // namespace simdriver
