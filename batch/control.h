// A control run that every run of a batch is compared with: each row then gets the run's
// phase shift against it after the run's light pulse, and whether the rhythm has settled.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "batch/summary.h"
#include "driver/program.h"

namespace simdriver::batch {

struct ControlRun {
  std::string directory;
  double settle = 0;
  struct Output {
    std::string name;
    std::vector<double> peaks;  // the clock's main peaks, refined
    // Its free-running period (period_free_h, else period_h) and the last lights-on of its
    // cycles, as its summary row states them.
    std::optional<double> tau;
    std::optional<double> last_lights_on;
  };
  std::vector<Output> outputs;
};

// The control from the input and result files of a finished run in `directory` (a run of
// simdriver, or one kept by simdriver-batch --keep), read under a shared lock as
// simdriver-summary reads a run. Throws Error when it has no results, or results that are
// not whole.
ControlRun read_control(const MainInfo& program, const std::string& directory,
                        const analysis::SummaryOptions& options, double settle);

// pulse_ct_h, shift_h, shift_status, shift_cycles, shift_change_h, last_shift_h,
// previous_shift_h, shift_reason.
std::vector<std::string> control_columns();

// The '#' lines that say what those columns mean, with the control and the bound.
std::string control_preamble(const ControlRun& control);

// Per required output of `run`, its cells of control_columns(), each after a comma: the CT of
// the run's pulse start (analysis::circadian_time from the control's last lights-on with its
// tau), and analysis::settled_shift of the run's clock peaks from the end of its pulse (from
// its start without one) against the control's peaks of that output. Blank for a failed run.
std::vector<std::string> control_cells(const SummaryData& run, const ControlRun& control,
                                       const analysis::SummaryOptions& options);

}  // namespace simdriver::batch
