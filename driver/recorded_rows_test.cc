// What a recorded row holds, on the real model and driver: the accepted solution at the
// recorded time, every output as the model computes it there, and the light level there.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "driver/program.h"
#include "driver/run.h"
#include "driver/simdriver.h"
#include "results/write_to_file.h"
#include "environment/ld.h"
#include "model/layout.h"
#include "model/tamzel03_b.h"
#include "model/output_block.h"
#include "model/output_table.h"
#include "tests/support/model_run.h"
#include "tests/support/temp_dir.h"

namespace simdriver {
namespace {

namespace fs = std::filesystem;

class DiscardingSink : public ResultSink {
 public:
  void write_file(const std::string&, std::string_view) override {}
};

// The output numbers (1-based) that hold the ten ox copies, states 74 to 83.
constexpr int kOxCopyOutputs[] = {222, 228, 234, 240, 246, 225, 231, 237, 243, 249};

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// A run directory holding an example's settings and selection, with every output required
// but the one that displays OUTPUT at every evaluation.
class ScratchRun {
 public:
  explicit ScratchRun(const std::string& example) {
    for (const char* ext : {"vals", "int"}) {
      const std::string name = std::string("tamzel03_b.") + ext;
      fs::copy_file(fs::path(SIMDRIVER_EXAMPLES_DIR) / example / name, dir_ / name);
    }
    std::ofstream ops(dir_ / "tamzel03_b.ops");
    for (std::size_t k = 1; k <= model::kNumOutputs; ++k)
      if (k != model::kDisplayedOutput) ops << k << "\n";
  }
  const fs::path& dir() const { return dir_.path(); }

 private:
  test_support::TempDir dir_{"simdriver-rows"};
};

class RecordedRows : public ::testing::TestWithParam<const char*> {};

TEST_P(RecordedRows, AreTheAcceptedSolutionWithItsOwnOutputsAndLight) {
  const ScratchRun scratch(GetParam());
  const fs::path home = fs::current_path();
  fs::current_path(scratch.dir());
  const MainInfo info = main_info(SIMDRIVER_BUILD_MODELS_DIR);
  simdriver::Run run(info);
  CallContext ctx{run, info};
  DiscardingSink sink;
  const SimdriverResult result = simdriver(ctx, sink, true);
  fs::current_path(home);
  const Recording& state = run.recording();

  const std::size_t rows = state.NextRow;
  const std::size_t ny = model::kNumStates;
  ASSERT_GT(rows, 100u);
  ASSERT_EQ(result.time.size(), rows);
  ASSERT_EQ(result.results.size(), rows * ny);

  // The model evaluated afresh at each accepted point, with the run's own settings.
  test_support::ModelRun probe;
  probe.inputs = run.prepared_inputs();
  probe.scratch.OUTPUT.assign(run.scratch().OUTPUT.size(), 0.0);
  std::vector<double> dydt(ny);
  int mismatches = 0;
  for (std::size_t r = 0; r < rows && mismatches < 10; ++r) {
    const double t = result.time[r];
    const double* y = result.results.data() + r * ny;
    ASSERT_EQ(bits(state.TIMEPOINTS[r]), bits(t)) << "row " << r + 1;
    for (std::size_t s = 0; s < model::kNumStateOutputs; ++s) {
      if (bits(state.DATA.at(r, s)) != bits(y[s])) {
        ADD_FAILURE() << "row " << r + 1 << " (t = " << t << "): state " << model::kStates[s].name
                      << " recorded " << state.DATA.at(r, s) << ", accepted " << y[s];
        ++mismatches;
      }
    }
    for (std::size_t k = 0; k < std::size(kOxCopyOutputs); ++k) {
      const std::size_t s = model::kNumStateOutputs + k;
      if (bits(state.DATA.at(r, kOxCopyOutputs[k] - 1)) != bits(y[s])) {
        ADD_FAILURE() << "row " << r + 1 << ": ox copy " << model::kStates[s].name;
        ++mismatches;
      }
    }
    probe.run_model().evaluate(t, y, ny, dydt.data());
    for (std::size_t k = 0; k < model::kNumOutputs; ++k) {
      if (k + 1 == model::kDisplayedOutput) continue;
      if (bits(state.DATA.at(r, k)) != bits(probe.scratch.OUTPUT[k])) {
        ADD_FAILURE() << "row " << r + 1 << " (t = " << t << "): output " << k + 1 << " recorded "
                      << state.DATA.at(r, k) << ", the model gives " << probe.scratch.OUTPUT[k];
        ++mismatches;
      }
    }
    if (bits(state.LDCYCLE[r]) != bits(ld(probe.environment(), t))) {
      ADD_FAILURE() << "row " << r + 1 << " (t = " << t << "): LD " << state.LDCYCLE[r]
                    << ", ld(t) = " << ld(probe.environment(), t);
      ++mismatches;
    }
  }
}

// Light/dark cycles, a pulse in darkness, a perturbation window: every kind of switch.
INSTANTIATE_TEST_SUITE_P(ShippedExamples, RecordedRows,
                         ::testing::Values("entrained", "pulse", "perturbation"));

}  // namespace
}  // namespace simdriver
