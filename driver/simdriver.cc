// The run driver: from the seven input files to the result files, as the three steps of a run.
#include "driver/simdriver.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "driver/message_hints.h"
#include "driver/run.h"
#include "driver/warnings.h"
#include "driver/write_to_file.h"
#include "platform/error.h"
#include "state/run_state.h"

namespace simdriver {
namespace {

constexpr double kPointsPerDay = 50;

}  // namespace

double numRows_for(double tmax) { return std::trunc(tmax * kPointsPerDay / 24); }

SimdriverResult simdriver(CallContext& ctx) {
  ResultSink files;
  return simdriver(ctx, files);
}

SimdriverResult simdriver(CallContext& ctx, ResultSink& sink, bool keep_states) {
  RunSettings settings;
  settings.keep_states = keep_states;
  Run run(run_of<RunState>(ctx), ctx.program, settings);
  // Warnings come as soon as they are known, so that a run refused later still shows them.
  RunInputs inputs = read_run_inputs(ctx.program);
  print_warnings(stderr, inputs.warnings);
  try {
    run.prepare(std::move(inputs));
  } catch (const Error&) {
    print_warnings(stderr, run.warnings());
    throw;
  }
  print_warnings(stderr, run.warnings());
  run.integrate();
  run.write(sink);
  if (run.failed())
    throw Error(run.failure_message() + " The result files hold the steps recorded up to there.");
  OdeSolution solution = run.take_solution();
  return {std::move(solution.time), std::move(solution.results)};
}

void simdriver_entry(CallContext& ctx, int nout, std::vector<Value>& out,
                     const std::vector<Value>& in) {
  try {
    check_counts(ctx.program, "simdriver", nout, static_cast<int>(in.size()));
  } catch (const Error& e) {
    if (in.empty()) throw;
    throw Error(std::string(e.what()) + "\n" + std::string(kNoArgumentsHint));
  }
  ResultSink files;
  // The states of every step are kept only when the caller asks for them.
  SimdriverResult r = simdriver(ctx, files, nout >= 2);
  out.clear();
  if (nout >= 1) out.emplace_back(Column(std::move(r.time)));
  if (nout >= 2) out.emplace_back(Column(std::move(r.results)));
}

}  // namespace simdriver
