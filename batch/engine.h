// Many runs of one model in one process: a sweep's runs made from inputs read once, on
// threads, each with its own run state, their summary written in row order.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "batch/sweep.h"
#include "driver/run.h"

namespace simdriver::batch {

struct BatchOptions {
  unsigned jobs = 1;
  // When not empty, each run's directory: DIR/<run> gets the run's input files (the base's,
  // its settings appended to the .vals file) and its result files.
  std::string keep;
  RunSettings settings;  // the display stays off whatever this says
  analysis::SummaryOptions summary;
  enum class Progress { kNone, kBar, kLines };
  Progress progress = Progress::kNone;
};

struct BatchResult {
  std::size_t runs = 0;
  std::size_t failed = 0;
  // Each warning that some run's settings gave, once, with the number of runs it came from.
  std::vector<std::pair<Warning, std::size_t>> warnings;
};

// The header of the summary: run, the swept columns, then a run's summary columns.
std::string summary_header(const Sweep& sweep, const RunInputs& inputs);

// Runs every run of `sweep` from `inputs` (read from `base`), writing the header and then
// each run's rows to `out` in row order as soon as every run before it is done. A run that
// fails (a bad value, an integration that cannot go on, memory) gets status failed and
// its message; the others go on.
BatchResult run_batch(const MainInfo& program, const RunInputs& inputs, const std::string& base,
                      const Sweep& sweep, const BatchOptions& options, std::FILE* out);

}  // namespace simdriver::batch
