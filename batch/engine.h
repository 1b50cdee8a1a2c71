// Many runs of one model in one process: a sweep's runs made from inputs read once, on
// threads, each with its own run state, their summary written in row order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "batch/control.h"
#include "batch/cycle_cells.h"
#include "batch/sweep.h"
#include "driver/output_file.h"
#include "driver/run.h"

namespace simdriver::batch {

// Bounds on one run that no sane run meets: a run past one fails alone, with its reason.
inline constexpr std::size_t kDefaultMaxRows = 10'000'000;
inline constexpr double kDefaultMaxSeconds = 3600;

// The kept directories' writes, which a second interrupt waits for (a few milliseconds each)
// and then stops, so that the process ends with every kept directory whole, old or new.
class KeptWrites {
 public:
  // Blocks for good once end() has begun.
  void enter();
  void leave();
  // Waits for the writes in progress and lets no other begin.
  void end();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int active_ = 0;
  bool ending_ = false;
};

struct BatchOptions {
  unsigned jobs = 1;
  // When not empty, each run's directory: DIR/<run> gets the run's input files (the base's,
  // its settings appended to the .vals file) and its result files, in one all-or-nothing
  // commit. DIR must exist.
  std::string keep;
  // The input files as they were read when the batch began, (name, text), that a kept run
  // gets: .vals always, the others where the base holds them.
  std::vector<std::pair<std::string, std::string>> kept_inputs;
  RunSettings settings;  // the display stays off whatever this says
  analysis::SummaryOptions summary;
  enum class Progress { kNone, kBar, kLines };
  Progress progress = Progress::kNone;
  // When set, called on run_batch's own thread with the runs done and all runs, after each
  // row written and at least every 200 ms while runs are in flight: a caller's own progress,
  // or its look for an interrupt that then sets `stop`.
  std::function<void(std::size_t done, std::size_t total)> on_progress;
  // Bounds on one run, 0 for none: its recorded rows and its wall time in seconds.
  std::size_t max_rows = kDefaultMaxRows;
  double max_seconds = kDefaultMaxSeconds;
  // Set to a signal's number by the program's interrupt thread: no run is taken after it,
  // and the runs in flight stop at their next step and are left out of the summary.
  const std::atomic<int>* stop = nullptr;
  KeptWrites* kept_writes = nullptr;
  // The rows of runs already done (a resumed summary), by run identifier: written as they
  // are, and not run again.
  const std::unordered_map<std::string, std::string>* done = nullptr;
  // When given, every row ends with the run's shift against this control (control_cells).
  const ControlRun* control = nullptr;
  // When given, every row ends (after the control's cells) with the run's cycle_cells.
  const CycleColumns* cycle = nullptr;
};

struct BatchResult {
  std::size_t runs = 0;
  std::size_t failed = 0;
  // The runs whose rows are in the summary: all of them, unless it was interrupted.
  std::size_t written = 0;
  int interrupted = 0;  // the signal that stopped it, or 0
  // Why the batch stopped before its end when a worker could not go on (out of memory,
  // say), or empty. The rows done are in the summary, as after an interrupt.
  std::string stopped_by;
  // Each warning that some run's settings gave, once, with the number of runs it came from.
  std::vector<std::pair<Warning, std::size_t>> warnings;
};

// The header of the summary: run, the swept columns, then a run's summary columns (and the
// control's, with a control; then the cycle's, with cycle columns).
std::string summary_header(const Sweep& sweep, const RunInputs& inputs, const ControlRun* control = nullptr,
                           const CycleColumns* cycle = nullptr);

// The '#' lines a summary of these options opens with: summary_preamble, control_preamble
// with a control, cycle_preamble with cycle columns.
std::string batch_preamble(const BatchOptions& options);

// The rows of a summary that `text` (a summary this batch wrote, whole or partial, as
// `file` names it) holds, by run identifier. Refuses a summary of other columns (its header
// of names after the '#' lines), one whose '#' lines are not the preamble this batch writes
// (other tolerances, step limit or cycles), or one with rows of runs that are not this sweep's.
std::unordered_map<std::string, std::string> done_runs(std::string_view text, const std::string& file,
                                                       const Sweep& sweep, const RunInputs& inputs,
                                                       const BatchOptions& options);

// Where a batch's summary goes as it is made: a tool's output file, or a caller's string.
class SummaryOut {
 public:
  virtual void write(const std::string& text) = 0;
  // Shows a full disk or a closed pipe early; a string has nothing to flush.
  virtual void flush() {}

 protected:
  ~SummaryOut() = default;
};

// A summary kept in memory, for a caller with no file to write (the Python module, a chunk of
// a cluster's sweep).
class SummaryText final : public SummaryOut {
 public:
  void write(const std::string& text) override { this->text += text; }
  std::string text;
};

// Runs every run of `sweep` from `inputs`, writing the preamble (summary_preamble), the header
// and then each run's rows to
// `out` in row order as soon as every run before it is done. A run that fails (a bad value,
// an integration that cannot go on, a bound passed, memory) gets status failed and its
// message; the others go on. Stopped (options.stop), it writes the rows of every run done.
BatchResult run_batch(const MainInfo& program, const RunInputs& inputs, const Sweep& sweep,
                      const BatchOptions& options, SummaryOut& out);
// The same into a tool's output file.
BatchResult run_batch(const MainInfo& program, const RunInputs& inputs, const Sweep& sweep,
                      const BatchOptions& options, OutputFile& out);

// The lines the batch prints after its summary for the runs' warnings, each once: with
// "(in K of M runs)" unless the base gives it too or every run did; with `counts`, as
// "warning-count K B LINE" (B 1 when the base gives it too), for a tool that merges summaries.
std::vector<std::string> warning_report(const BatchResult& result,
                                        const std::vector<Warning>& base_warnings, bool counts);

}  // namespace simdriver::batch
