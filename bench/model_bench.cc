// The cost of one model evaluation on the typed path the integrator uses, and of one
// factorization and one solve of a Newton matrix, SparseLU against its written-out form.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/jacobian.h"
#include "model/layout.h"
#include "model/model.h"
#include "model/run_model.h"
#include "model/tamzel03_b_lu.h"
#include "platform/sparse_lu.h"

namespace {

// Fixed positive states and parameters in [0.1, 1], light from a pulse over the run.
struct Inputs {
  simdriver::PreparedInputs state;
  simdriver::ModelScratch scratch;
  simdriver::RunModel model{simdriver::model::tamzel03_b_model(), state, scratch};
  std::vector<double> y;
  std::vector<double> dydt;

  explicit Inputs(bool all_outputs) : y(simdriver::model::kNumStates), dydt(y.size()) {
    std::mt19937_64 rng(1234);
    std::uniform_real_distribution<double> u(0.1, 1.0);
    for (double& v : y) v = u(rng);
    state.modelname = "tamzel03_b";
    state.PARAMVALUES.resize(simdriver::model::kNumParameters);
    for (double& v : state.PARAMVALUES) v = u(rng);
    // 12:12 cycles for 1000 hours, no pulse, no perturbation, in the .ldt file's order.
    state.ENVVALUES = {24, 12, 0, 1000, 1, 1, 1, 0, 0, 0, 1, 0, 1, 1, 1};
    state.OPREQUIRED.assign(251, all_outputs ? 1.0 : 0.0);
    scratch.display = nullptr;  // no display
    scratch.OUTPUT.assign(251, 0.0);
  }
};

void run(benchmark::State& bench, bool all_outputs) {
  Inputs in(all_outputs);
  double t = 0;
  for (auto _ : bench) {
    in.model.evaluate(t, in.y.data(), in.y.size(), in.dydt.data());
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

// I - gamma J at the entrained example's states and parameters in light, gamma 0.5 h (the
// long run's steps are near 1 h, and gamma is the step over 1 to 2.3 at orders 1 to 5).
std::vector<double> newton_matrix() {
  using namespace simdriver::model;
  std::vector<double> y(kNumStates, 0.0), P(kNumParameters, 0.0);
  std::ifstream vals(SIMDRIVER_EXAMPLES_DIR "/entrained/tamzel03_b.vals");
  if (!vals) throw std::runtime_error("cannot read the entrained example's values");
  for (std::string line; std::getline(vals, line);) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq);
    const double value = std::stod(line.substr(eq + 1));
    for (std::size_t k = 0; k < kNumStates; ++k)
      if (kStates[k].name == name) y[k] = value;
    for (std::size_t k = 0; k < kNumParameters; ++k)
      if (kParameters[k].name == name) P[k] = value;
  }
  const simdriver::SparsityPattern& pattern = jacobian_pattern();
  std::vector<double> values(pattern.nonzeros());
  jacobian_values(y.data(), P.data(), 0.1, values.data());
  const double gamma = 0.5;
  for (auto& v : values) v = -gamma * v;
  for (std::size_t j = 0; j < pattern.n; ++j) values[static_cast<std::size_t>(pattern.find(j, j))] += 1;
  return values;
}

void BM_FactorSparseLU(benchmark::State& bench) {
  const std::vector<double> A = newton_matrix();
  simdriver::SparseLU lu(simdriver::model::jacobian_pattern());
  for (auto _ : bench) {
    if (!lu.factor(A.data())) bench.SkipWithError("refused");
    benchmark::ClobberMemory();
  }
}

void BM_FactorWritten(benchmark::State& bench) {
  const std::vector<double> A = newton_matrix();
  const simdriver::FixedPatternLU& lu = simdriver::model::kTamzel03bLU;
  std::vector<double> work(lu.work_size);
  for (auto _ : bench) {
    if (!lu.factor(A.data(), work.data())) bench.SkipWithError("refused");
    benchmark::ClobberMemory();
  }
}

// Each solve starts from the same right-hand side (the copy is timed too).
std::vector<double> right_hand_side() {
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> u(-1e-3, 1e-3);
  std::vector<double> b(simdriver::model::kNumStates);
  for (double& v : b) v = u(rng);
  return b;
}

void BM_SolveSparseLU(benchmark::State& bench) {
  const std::vector<double> A = newton_matrix(), b0 = right_hand_side();
  simdriver::SparseLU lu(simdriver::model::jacobian_pattern());
  lu.factor(A.data());
  std::vector<double> b(b0.size());
  for (auto _ : bench) {
    std::copy(b0.begin(), b0.end(), b.begin());
    lu.solve(b.data());
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
}

void BM_SolveWritten(benchmark::State& bench) {
  const std::vector<double> A = newton_matrix(), b0 = right_hand_side();
  const simdriver::FixedPatternLU& lu = simdriver::model::kTamzel03bLU;
  std::vector<double> work(lu.work_size), b(b0.size());
  lu.factor(A.data(), work.data());
  for (auto _ : bench) {
    std::copy(b0.begin(), b0.end(), b.begin());
    lu.solve(b.data(), work.data());
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_FactorSparseLU);
BENCHMARK(BM_FactorWritten);
BENCHMARK(BM_SolveSparseLU);
BENCHMARK(BM_SolveWritten);

}  // namespace

BENCHMARK_MAIN();
