// The cost of one model evaluation on the typed path the integrator uses.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "state/run_state.h"
#include "model/layout.h"
#include "model/tamzel03_b.h"

namespace {

// Fixed positive states and parameters in [0.1, 1], light from a pulse over the run.
struct Inputs {
  simdriver::RunState state;
  std::vector<double> y;
  std::vector<double> dydt;

  explicit Inputs(bool all_outputs) : y(simdriver::model::kNumStates), dydt(y.size()) {
    std::mt19937_64 rng(1234);
    std::uniform_real_distribution<double> u(0.1, 1.0);
    for (double& v : y) v = u(rng);
    state.modelname = "tamzel03_b";
    state.PARAMVALUES.resize(simdriver::model::kNumParameters);
    for (double& v : state.PARAMVALUES) v = u(rng);
    state.ENVVALUES = {24, 12, 0, 1000, 1, 1, 1, 0, 0, 0, 1, 0, 1, 1, 1};
    state.OPREQUIRED.assign(251, all_outputs ? 1.0 : 0.0);
    state.OPREQUIRED[136 - 1] = 0;  // no display
    state.OUTPUT.assign(251, 0.0);
  }
};

void run(benchmark::State& bench, bool all_outputs) {
  Inputs in(all_outputs);
  double t = 0;
  for (auto _ : bench) {
    simdriver::tamzel03_b(in.state, t, in.y.data(), in.y.size(), in.dydt.data());
    benchmark::DoNotOptimize(in.dydt.data());
    benchmark::ClobberMemory();
    t += 1e-3;
    if (t > 48) t = 0;
  }
}

void BM_ModelNoOutputs(benchmark::State& bench) { run(bench, false); }
void BM_ModelAllOutputsBut136(benchmark::State& bench) { run(bench, true); }

BENCHMARK(BM_ModelNoOutputs);
BENCHMARK(BM_ModelAllOutputsBut136);

}  // namespace

BENCHMARK_MAIN();
