// The clock engine on the reference set (the shipped entrained example): both conditions with
// every sensitivity, as simdriver-cycle computes them, and the parts of that on their own.
#include <benchmark/benchmark.h>

#include "cycle/cycle.h"
#include "cycle/run_problem.h"
#include "driver/program.h"
#include "driver/run.h"
#include "model/layout.h"

namespace simdriver::cycle {
namespace {

const CycleProblem& reference() {
  static const CycleProblem problem = [] {
    const MainInfo program = main_info(SIMDRIVER_BUILD_MODELS_DIR);
    Run run(program);
    run.prepare(read_run_inputs(program, SIMDRIVER_EXAMPLES_DIR "/entrained"));
    return cycle_problem(run, 0);
  }();
  return problem;
}

// range(0): 1 with every sensitivity, 0 without; range(1): 1 both conditions, 0 free alone.
void BM_Cycle(benchmark::State& bench) {
  CycleProblem p = reference();
  if (bench.range(1) == 0) p.entrainment.reset();
  CycleOptions o;
  o.marker = model::state::MnPo;
  o.sensitivities = bench.range(0) == 1;
  for (auto _ : bench) {
    const CycleResult r = compute_cycle(p, o);
    benchmark::DoNotOptimize(r.free.period_h);
  }
}
BENCHMARK(BM_Cycle)->Args({1, 1})->Args({0, 1})->Args({1, 0})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace simdriver::cycle

BENCHMARK_MAIN();
