// The cost of integrating the model: a bare dense difference-quotient CVODE loop (the floor),
// the product's integration alone, the whole run without and with its result files, and the
// cost per simulated day; plus the variants behind the integrator's tuning. Every run is the
// program's own: its inputs read and applied by Run, its integrator options Run's.
#include <benchmark/benchmark.h>
#include <cvodes/cvodes.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "results/atomic_write.h"
#include "driver/program.h"
#include "driver/run.h"
#include "results/write_to_file.h"
#include "model/layout.h"
#include "model/output_table.h"
#include "model/tamzel03_b.h"
#include "platform/integrator.h"
#include "platform/nvector_fast.h"
#include "model/run_model.h"

namespace simdriver {
namespace {

namespace fs = std::filesystem;

// A run directory holding a shipped example's input files, its settings optionally extended
// by name=value lines (later lines win) and its required outputs optionally replaced, and
// the program's own reading of it, done once.
struct Case {
  std::string dir;
  RunInputs inputs;
  double tmax = 0;

  Case() = default;
  Case(const Case&) = delete;
  Case& operator=(const Case&) = delete;
  ~Case() {
    std::error_code ignored;
    if (!dir.empty()) fs::remove_all(dir, ignored);
  }
};

const MainInfo& program() {
  static const MainInfo info = main_info(SIMDRIVER_BUILD_MODELS_DIR);
  return info;
}

std::string make_run_dir(const std::string& label, const std::string& example,
                         const std::vector<std::string>& extra, bool all_outputs) {
  std::string pattern = (fs::temp_directory_path() / ("simdriver-bench-" + label + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  for (const char* ext : {"vals", "int", "ops"}) {
    const std::string name = std::string("tamzel03_b.") + ext;
    fs::copy_file(fs::path(SIMDRIVER_EXAMPLES_DIR) / example / name, fs::path(pattern) / name);
  }
  std::ofstream vals(fs::path(pattern) / "tamzel03_b.vals", std::ios::app);
  for (const std::string& line : extra) vals << line << '\n';
  if (all_outputs) {
    // Every output but the one that displays OUTPUT at every evaluation.
    std::ofstream ops(fs::path(pattern) / "tamzel03_b.ops", std::ios::trunc);
    for (std::size_t k = 1; k <= model::kNumOutputs; ++k)
      if (k != model::kDisplayedOutput) ops << k << '\n';
  }
  return pattern;
}

// The runs measured, made once: the shipped examples ("entrained", "pulse", "perturbation"),
// "entrained_all" (every output required) and "LD<days>", 12:12 light/dark runs of the
// entrained example's (reference) parameters.
const Case& run(const std::string& name) {
  static std::map<std::string, std::unique_ptr<Case>> cases;
  auto& slot = cases[name];
  if (!slot) {
    slot = std::make_unique<Case>();
    if (name.rfind("LD", 0) == 0) {
      const int days = std::stoi(name.substr(2));
      slot->dir = make_run_dir(name, "entrained",
                               {"switch_time=" + std::to_string(24 * days), "constant_light_length=0",
                                "extra_dark_time=0", "cycle_period=24", "light_duration=12"},
                               false);
    } else if (name == "entrained_all") {
      slot->dir = make_run_dir(name, "entrained", {}, true);
    } else {
      slot->dir = make_run_dir(name, name, {}, false);
    }
    slot->inputs = read_run_inputs(program(), slot->dir);
    Run r(program());
    r.prepare(slot->inputs);
    slot->tmax = r.tmax();
  }
  return *slot;
}

// (a) The floor: CVODE as it comes, dense LU on difference quotients, the library's vectors
// and defaults, stepping to the end with the run's tolerances and step limit, no recording;
// only its vectors' norm is the largest weighted component, the error control the product
// has, so that both do the same work. Every evaluation is the model's full one.
long floor_integration(const Case& c) {
  Run prepared(program());
  prepared.prepare(c.inputs);
  SUNContext ctx = nullptr;
  SUNContext_Create(nullptr, &ctx);
  N_Vector y = N_VNew_Serial(model::kNumStates, ctx);
  const std::vector<double>& y0 = prepared.initial_state();
  std::copy(y0.begin(), y0.end(), N_VGetArrayPointer(y));
  use_weighted_max_norm(y);
  void* mem = CVodeCreate(CV_BDF, ctx);
  const auto rhs = [](sunrealtype t, N_Vector yv, N_Vector ydot, void* user_data) {
    static_cast<RunModel*>(user_data)->evaluate(t, N_VGetArrayPointer(yv), model::kNumStates,
                                                N_VGetArrayPointer(ydot));
    return 0;
  };
  CVodeInit(mem, rhs, 0.0, y);
  CVodeSetUserData(mem, &prepared.run_model());
  CVodeSStolerances(mem, 0.01, 0.001);
  SUNMatrix A = SUNDenseMatrix(model::kNumStates, model::kNumStates, ctx);
  SUNLinearSolver LS = SUNLinSol_Dense(y, A, ctx);
  CVodeSetLinearSolver(mem, LS, A);
  CVodeSetMaxStep(mem, 1.0);
  CVodeSetStopTime(mem, c.tmax);
  double t = 0;
  while (t < c.tmax) {
    if (CVode(mem, c.tmax, y, &t, CV_ONE_STEP) < 0) throw std::runtime_error("floor failed");
  }
  long steps = 0;
  CVodeGetNumSteps(mem, &steps);
  CVodeFree(&mem);
  SUNLinSolFree(LS);
  SUNMatDestroy(A);
  N_VDestroy(y);
  SUNContext_Free(&ctx);
  return steps;
}

// (b) The product's integration alone: the program's own run, prepared from the inputs read
// once, integrated with the options it gives the integrator but no output function.
OdeSolution product_integration(const Case& c, const IntegratorTuning& tuning, bool exact = true) {
  Run r(program());
  r.prepare(c.inputs);
  OdeOptions options = r.integrator_options();
  options.OutputFcn = nullptr;
  const bool keep = options.Tuning.keep_states;
  options.Tuning = tuning;
  options.Tuning.keep_states = keep;
  if (!exact) options.Tuning.dense_difference_quotients = true;
  OdeSolution sol = ode15s(r.run_model(), {0, r.tmax()}, r.initial_state(), options);
  if (sol.failed) throw std::runtime_error("integration failed: " + sol.reason);
  return sol;
}

// Between (b) and (c): the run's integrate step, the recorder behind the integrator, so that
// the recorder's share of the whole run shows.
long recorded_integration(const Case& c) {
  Run r(program());
  r.prepare(c.inputs);
  r.integrate();
  if (r.failed()) throw std::runtime_error(r.failure_message());
  benchmark::DoNotOptimize(r.recording().DATA.row(0));
  return r.solution().steps;
}

// (c) and (d): the whole run in one process, from reading the input files on.
class DiscardingSink : public ResultSink {
 public:
  void write_file(const std::string& name, std::string_view contents) override {
    bytes += name.size() + contents.size();
  }
  std::size_t bytes = 0;
};

void whole_run(const Case& c, bool files) {
  Run r(program());
  r.prepare(read_run_inputs(program(), c.dir));
  r.integrate();
  if (files) {
    ResultSink sink(c.dir);
    r.write(sink);
  } else {
    DiscardingSink sink;
    r.write(sink);
    benchmark::DoNotOptimize(sink.bytes);
  }
}

void report(benchmark::State& bench, const Case& r, long steps) {
  bench.counters["steps"] = static_cast<double>(steps);
  bench.counters["days"] = r.tmax / 24;
}

void BM_Floor(benchmark::State& bench, const char* name) {
  const Case& r = run(name);
  long steps = 0;
  for (auto _ : bench) steps = floor_integration(r);
  report(bench, r, steps);
}

void BM_Integration(benchmark::State& bench, const char* name) {
  const Case& r = run(name);
  OdeSolution sol;
  for (auto _ : bench) sol = product_integration(r, IntegratorTuning{});
  report(bench, r, sol.steps);
  // A Newton iteration is one model evaluation and one solve.
  bench.counters["rhs_per_step"] = static_cast<double>(sol.rhs_evals) / static_cast<double>(sol.steps);
  bench.counters["setups_per_step"] = static_cast<double>(sol.setups) / static_cast<double>(sol.steps);
}

void BM_IntegrationRecorded(benchmark::State& bench, const char* name) {
  const Case& r = run(name);
  long steps = 0;
  for (auto _ : bench) steps = recorded_integration(r);
  report(bench, r, steps);
}

void BM_RunWithoutFiles(benchmark::State& bench, const char* name) {
  const Case& r = run(name);
  for (auto _ : bench) whole_run(r, false);
  report(bench, r, product_integration(r, IntegratorTuning{}).steps);
}

// A run as a library caller makes it from inputs read once: prepared, integrated and
// recorded, no result files (what the Python module's run does).
void BM_RunInProcess(benchmark::State& bench, const char* name) {
  const Case& c = run(name);
  const RunInputs inputs = read_run_inputs(program(), c.dir);
  for (auto _ : bench) {
    Run r(program());
    r.prepare(inputs);
    r.integrate();
    benchmark::DoNotOptimize(r.recording().NextRow);
  }
  report(bench, c, product_integration(c, IntegratorTuning{}).steps);
}

void BM_RunWithFiles(benchmark::State& bench, const char* name) {
  const Case& r = run(name);
  for (auto _ : bench) whole_run(r, true);
  report(bench, r, product_integration(r, IntegratorTuning{}).steps);
}

// The write phase alone (run with --benchmark_filter=WritePhase): the run integrated once,
// then its result files written into its directory over those of the last write, the
// temporaries flushed by one syncfs (0) or by an fsync of each (1). Real time: the flush
// waits on the disk.
void BM_WritePhase(benchmark::State& bench) {
  static std::unique_ptr<Run> integrated;
  const Case& c = run("entrained_all");
  if (!integrated) {
    integrated = std::make_unique<Run>(program());
    integrated->prepare(c.inputs);
    integrated->integrate();
  }
  const auto flush = bench.range(0) == 0 ? ResultSink::Flush::kFileSystem
                                         : ResultSink::Flush::kEachFile;
  for (auto _ : bench) {
    ResultSink sink(c.dir);
    sink.set_flush(flush);
    integrated->write(sink);
  }
}
BENCHMARK(BM_WritePhase)
    ->ArgName("fsync_each")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

#define SIMDRIVER_RUN_BENCH(fn, name, reps)                                                 \
  BENCHMARK_CAPTURE(fn, name, #name)                                                        \
      ->Unit(benchmark::kMillisecond)                                                       \
      ->Repetitions(reps)                                                                   \
      ->ComputeStatistics("min", minimum)                                                   \
      ->ReportAggregatesOnly(true)

SIMDRIVER_RUN_BENCH(BM_Floor, entrained, 5);
SIMDRIVER_RUN_BENCH(BM_Integration, entrained, 5);
SIMDRIVER_RUN_BENCH(BM_IntegrationRecorded, entrained, 5);
SIMDRIVER_RUN_BENCH(BM_RunWithoutFiles, entrained, 5);
SIMDRIVER_RUN_BENCH(BM_RunInProcess, entrained, 5);
SIMDRIVER_RUN_BENCH(BM_RunWithFiles, entrained, 5);
SIMDRIVER_RUN_BENCH(BM_Floor, entrained_all, 5);
SIMDRIVER_RUN_BENCH(BM_Integration, entrained_all, 5);
SIMDRIVER_RUN_BENCH(BM_IntegrationRecorded, entrained_all, 5);
SIMDRIVER_RUN_BENCH(BM_RunWithoutFiles, entrained_all, 5);
SIMDRIVER_RUN_BENCH(BM_RunWithFiles, entrained_all, 5);
SIMDRIVER_RUN_BENCH(BM_Floor, LD1000, 3)->Iterations(1);
SIMDRIVER_RUN_BENCH(BM_Integration, LD1000, 5)->Iterations(1);
SIMDRIVER_RUN_BENCH(BM_IntegrationRecorded, LD1000, 5)->Iterations(1);
SIMDRIVER_RUN_BENCH(BM_RunWithoutFiles, LD1000, 5)->Iterations(1);
SIMDRIVER_RUN_BENCH(BM_RunWithFiles, LD1000, 5)->Iterations(1);
SIMDRIVER_RUN_BENCH(BM_Integration, LD10, 5);
SIMDRIVER_RUN_BENCH(BM_Integration, LD100, 5);

// The variants behind the tuning, on the 1000-day run (run with --benchmark_filter=Variant):
// the linear solver (0 dense LU on difference quotients, 1 our sparse LU, 2 KLU, both on the
// exact Jacobian), our vectors (0/1), and the most steps between linear-solver setups and
// between Jacobian evaluations (0: the library's defaults, 20 and 51).
void variant(benchmark::State& bench, const Case& r) {
  IntegratorTuning tuning;
  const bool exact = bench.range(0) != 0;
  tuning.sparse_solver = bench.range(0) == 2 ? IntegratorTuning::SparseSolver::kKLU
                                             : IntegratorTuning::SparseSolver::kOurLU;
  tuning.fast_vectors = bench.range(1) != 0;
  tuning.setup_frequency = bench.range(2);
  tuning.jacobian_frequency = bench.range(3);
  OdeSolution sol;
  for (auto _ : bench) sol = product_integration(r, tuning, exact);
  report(bench, r, sol.steps);
  bench.counters["rhs_per_step"] = static_cast<double>(sol.rhs_evals) / static_cast<double>(sol.steps);
  bench.counters["setups"] = static_cast<double>(sol.setups);
  bench.counters["jacobians"] = static_cast<double>(sol.jacobian_evals);
}
void BM_Variant(benchmark::State& bench) { variant(bench, run("LD1000")); }
BENCHMARK(BM_Variant)
    ->ArgNames({"solver", "fast", "msbp", "msbj"})
    ->Args({0, 0, 0, 0})
    ->Args({0, 1, 0, 0})
    ->Args({2, 0, 0, 0})
    ->Args({2, 1, 0, 0})
    ->Args({1, 0, 0, 0})
    ->Args({1, 1, 0, 0})
    ->Args({1, 0, 1000, 200})
    ->Args({2, 0, 1000, 200})
    ->ArgsProduct({{1, 2}, {1}, {1, 3, 5, 10, 20, 50, 100, 1000}, {1, 5, 10, 20, 51, 100, 200, 1000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("min", minimum)
    ->ReportAggregatesOnly(true);

// The step control's settings (run with --benchmark_filter=Tuning), the solver fixed (our LU,
// our vectors): the highest order, the Newton convergence coefficient (x 1000), the step
// growth limit after an error-test failure (x 100), the gamma change that triggers a new
// Newton matrix (x 100), the most steps between setups and between Jacobians, and the
// Newton test in the root mean square (1) or in the error test's norm (0); 0 keeps a default.
void tuning_study(benchmark::State& bench, const Case& r) {
  IntegratorTuning tuning;
  tuning.max_order = static_cast<int>(bench.range(0));
  tuning.nonlinear_convergence_coefficient = static_cast<double>(bench.range(1)) / 1000;
  tuning.eta_max_error_fail = static_cast<double>(bench.range(2)) / 100;
  tuning.delta_gamma_max_setup = static_cast<double>(bench.range(3)) / 100;
  tuning.setup_frequency = bench.range(4);
  tuning.jacobian_frequency = bench.range(5);
  tuning.rms_newton_test = bench.range(6) != 0;
  OdeSolution sol;
  for (auto _ : bench) sol = product_integration(r, tuning);
  report(bench, r, sol.steps);
  bench.counters["rhs_per_step"] = static_cast<double>(sol.rhs_evals) / static_cast<double>(sol.steps);
  bench.counters["setups"] = static_cast<double>(sol.setups);
  bench.counters["jacobians"] = static_cast<double>(sol.jacobian_evals);
  bench.counters["etf"] = static_cast<double>(sol.error_test_failures);
  bench.counters["ncf"] = static_cast<double>(sol.convergence_failures);
}
void BM_Tuning(benchmark::State& bench, const char* name) { tuning_study(bench, run(name)); }
void tuning_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"ord", "nlscoef", "etaef", "dgmax", "msbp", "msbj", "rmsnewton"});
  const char* spec = std::getenv("SIMDRIVER_TUNING_ARGS");
  if (spec == nullptr) {
    b->Args({0, 0, 0, 0, 1000, 200, 0});
    return;
  }
  // Semicolon-separated rows of seven comma-separated numbers.
  std::string rows(spec);
  std::size_t start = 0;
  while (start < rows.size()) {
    std::size_t end = rows.find(';', start);
    if (end == std::string::npos) end = rows.size();
    std::vector<long> args;
    std::size_t p = start;
    while (p < end) {
      std::size_t comma = rows.find(',', p);
      if (comma == std::string::npos || comma > end) comma = end;
      args.push_back(std::stol(rows.substr(p, comma - p)));
      p = comma + 1;
    }
    b->Args(std::vector<int64_t>(args.begin(), args.end()));
    start = end + 1;
  }
}
BENCHMARK_CAPTURE(BM_Tuning, LD1000, "LD1000")
    ->Apply(tuning_args)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);
BENCHMARK_CAPTURE(BM_Tuning, entrained, "entrained")
    ->Apply(tuning_args)->Unit(benchmark::kMillisecond)->Repetitions(3)
    ->ComputeStatistics("min", minimum)->ReportAggregatesOnly(true);

// The leading setup and Jacobian frequencies on the shipped examples, our LU and vectors:
// the choice must not cost them what it saves the long run.
void BM_VariantExamples(benchmark::State& bench, const char* name) { variant(bench, run(name)); }
#define SIMDRIVER_VARIANT_EXAMPLE(name)                                                         \
  BENCHMARK_CAPTURE(BM_VariantExamples, name, #name)                                            \
      ->ArgNames({"solver", "fast", "msbp", "msbj"})                                            \
      ->ArgsProduct({{1}, {1}, {20, 50, 100, 1000}, {51, 200, 1000}})                           \
      ->Unit(benchmark::kMillisecond)                                                           \
      ->Repetitions(5)                                                                          \
      ->ComputeStatistics("min", minimum)                                                       \
      ->ReportAggregatesOnly(true)
SIMDRIVER_VARIANT_EXAMPLE(entrained);
SIMDRIVER_VARIANT_EXAMPLE(pulse);
SIMDRIVER_VARIANT_EXAMPLE(perturbation);

}  // namespace
}  // namespace simdriver

BENCHMARK_MAIN();
