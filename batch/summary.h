// The summary of a finished run: per required output its main peaks, periods, phase,
// amplitude, mean, min and max, and per selected state its light-phase and dark-phase
// integrals per hour. The batch and simdriver-summary make it from the same numbers: the
// values as the result files hold them.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "driver/run.h"
#include "environment/light_facts.h"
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
  std::vector<double> switches;       // the light switches, ascending
  std::vector<RunSection> sections;   // the run's sections, in time order
  bool ok = true;
  std::string message;  // why not, when not
};

// The columns of one run's rows: output, status, message, the summary's numbers, then
// IntegratedL<state>_per_h and IntegratedD<state>_per_h per selected state.
std::vector<std::string> summary_columns(const std::vector<std::string>& states);

// The value of --cycles K, as every tool takes it: a whole number of at least
// analysis::kLeastCycles, else an Error with the reason, "(see <tool> --help)" and status 2.
int cycles_option(const std::string& text, const std::string& tool);

// The lines a summary opens with, before its header of names, each starting with "#" (so that
// CSV readers told of comments skip them): the integrator's tolerances and step limit the runs
// were made with, and what the columns mean.
std::string summary_preamble(const RunSettings& settings, const analysis::SummaryOptions& options);

// The run's light as the analysis reads it: its cycles, switches and sections.
analysis::Schedule analysis_schedule(const SummaryData& data);

// The required outputs' and the selected states' names, as a run of `inputs` has them.
std::vector<std::string> required_outputs(const RunInputs& inputs);
std::vector<std::string> selected_states(const RunInputs& inputs);

// From a run that has integrated, its recorded numbers rounded as the result files write
// them; a failed integration gives status failed with `message`.
SummaryData summary_data(Run& run, bool failed, const std::string& message);

// For a run that did not get as far as integrating: its names, no numbers.
SummaryData failed_summary_data(const RunInputs& inputs, const std::string& message);

// From the result files of a finished run in `directory`, `run` prepared from its inputs.
// Status failed when the recorded times end before the run length.
SummaryData summary_data_from_files(Run& run, const std::string& directory);
// The same, the run prepared as its record says it was made (prepare_as_recorded); the
// record's warnings (changed inputs, unknown provenance) go to `warnings` when given.
SummaryData summary_data_from_directory(const MainInfo& program, const std::string& directory,
                                        std::vector<std::string>* warnings = nullptr);

// Why output k's values have no summary ("the values of MnPo hold nan at row 100 (t = ...)"),
// or "" when they are all finite numbers.
std::string first_not_finite(const SummaryData& data, std::size_t k);

// One CSV row per required output, each opening with `prefix` (fields already written,
// each followed by a comma) and, when `row_ends` is given, ending with row_ends[k] (more
// cells, each after a comma).
void append_summary_rows(std::string& csv, const std::string& prefix, const SummaryData& data,
                         const analysis::SummaryOptions& options,
                         std::span<const std::string> row_ends = {});

}  // namespace simdriver::batch

namespace simdriver::batch {

// The details of a run's summary that a report shows, each a CSV text with its header:
// every main peak and trough (refined time and value; ZT within the light/dark cycles,
// after the lights-on before it; CT after them, analysis::circadian_time from the last
// lights-on with that output's period_free_h; role "clock" or "light-driven", the latter with
// neither ZT nor CT; the number of its section in sections_table);
std::string peaks_table(const SummaryData& data, const analysis::SummaryOptions& options);
// per output and section (numbered from 1 in time order) its kind, span, main peaks, period,
// amplitude, damping and rhythm with the reason;
std::string sections_table(const SummaryData& data, const analysis::SummaryOptions& options);
// every closed light and dark phase of each selected state, its span, integral and the
// integral per hour;
std::string phases_table(const SummaryData& data);
// per output, the run's phase shift against a control run cycle by cycle after the run's
// light pulse ends (from its start without a pulse), over the control's free-running period.
std::string shifts_table(const SummaryData& data, const SummaryData& control, double from,
                         const analysis::SummaryOptions& options);

// The run's settings as "key = value" lines: its length and tolerances, the light/dark
// cycles (in words, then as lights_on_h, the lights-on times separated by blanks or "none",
// and cycles_end_h), constant light, darkness, pulse and perturbation as the schedule makes
// them, then every value the .vals file sets ("set <name> = <value>", the last setting of
// each name).
std::string settings_text(const Run& run);

}  // namespace simdriver::batch
