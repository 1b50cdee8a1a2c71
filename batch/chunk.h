// A batch without files: a chunk of a cluster's sweep run in the process it is given to, its
// inputs, sweep, summary and messages all texts, as simdriver-batch would make them from files.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "batch/engine.h"
#include "inputs/run_inputs.h"
#include "platform/runtime.h"

namespace simdriver::batch {

// The lines simdriver-batch prints after its summary for the runs' warnings: each once, with
// "(in K of M runs)" unless the base gives it too or every run did; with `counts`, as
// "warning-count K B LINE" (B 1 when the base gives it too), for a tool that merges summaries.
std::string warning_report(const BatchResult& result, const std::vector<Warning>& base_warnings,
                           bool counts);

struct ChunkResult {
  int status = 0;        // simdriver-batch's exit status: 0; 1, some runs failed; 2, none ran
  std::string summary;   // what it writes as its summary
  std::string messages;  // what it writes on standard error
};

// What `simdriver-batch --quiet --jobs 1 --warning-counts OPTIONS BASE SWEEP` gives, without a
// file or a process: `files` are BASE's input files (those it holds; the others come from the
// search directory, as for a base without them), `base` is BASE as messages name it, `sweep`
// the sweep file's text and `sweep_name` its name in messages; `options` are the batch's
// --reltol, --abstol, --max-step, --cycles, --max-rows and --max-run-time as on its command
// line. `stop` as BatchOptions::stop: the summary then ends "# partial: N of M runs" and the
// status is 128 + the signal.
ChunkResult run_chunk(const MainInfo& program, const std::vector<InputText>& files,
                      const std::string& base, std::string_view sweep, const std::string& sweep_name,
                      const std::vector<std::string>& options,
                      const std::atomic<int>* stop = nullptr);

}  // namespace simdriver::batch
