// The summary of a finished run: per required output its main peaks, periods, phase,
// amplitude, mean, min and max, and per selected state its light-phase and dark-phase
// integrals per hour. The batch and simdriver-summary make it from the same numbers: the
// values as the result files hold them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "driver/run.h"
#include "environment/schedule.h"

namespace simdriver::batch {

// What the summary reads of a run, as its result files hold it.
struct SummaryData {
  std::vector<std::string> outputs;        // the required outputs' names, in output order
  std::vector<std::vector<double>> values;  // per required output
  std::vector<double> time;
  std::vector<double> light;
  std::vector<std::string> states;          // the selected states' names, in state order
  std::vector<std::vector<double>> light_integrals;  // per selected state, one per light phase
  std::vector<std::vector<double>> dark_integrals;
  CycleSchedule schedule;
  bool ok = true;
  std::string message;  // why not, when not
};

// The columns of one run's rows: output, status, message, the summary's numbers, then
// IntegratedL<state>_per_h and IntegratedD<state>_per_h per selected state.
std::vector<std::string> summary_columns(const std::vector<std::string>& states);

// The required outputs' and the selected states' names, as a run of `inputs` has them.
std::vector<std::string> required_outputs(const RunInputs& inputs);
std::vector<std::string> selected_states(const RunInputs& inputs);

// From a run that has integrated, its recorded numbers rounded as the result files write
// them; a failed integration gives status failed with `message`.
SummaryData summary_data(Run& run, bool failed, const std::string& message);

// For a run that did not get as far as integrating: its names, no numbers.
SummaryData failed_summary_data(const RunInputs& inputs, const std::string& message);

// From the files of a finished run in `directory` (its inputs and its result files).
// Status failed when the recorded times end before the run length.
SummaryData summary_data_from_directory(const MainInfo& program, const std::string& directory);

// One CSV row per required output, each opening with `prefix` (fields already written,
// each followed by a comma).
void append_summary_rows(std::string& csv, const std::string& prefix, const SummaryData& data,
                         const analysis::SummaryOptions& options);

}  // namespace simdriver::batch
