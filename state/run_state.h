// The fifteen shared variables of one run, owned by the run and passed down by reference.
#pragma once

#include <cstddef>
#include <vector>

#include "state/model_scratch.h"
#include "state/prepared_inputs.h"
#include "state/recording.h"

namespace simdriver {

// What writedata and IntegrateData keep from one call to the next. These belong to
// those two functions alone and are not part of the shared variables.
struct RecorderMemory {
  std::vector<double> LastDirection;
  std::vector<double> IntegratedVals;
  std::vector<double> lastStates;
  double lastTime = 0.0;

  // Worked out at the first recorded row, since OPREQUIRED and DOINTEGRATION do not
  // change during a run: the required outputs (0-based), and for each active selection
  // row its group of columns, rows[k] with columns[offsets[k] .. offsets[k + 1]).
  std::vector<std::size_t> required_outputs;
  std::vector<std::size_t> group_rows;
  std::vector<std::size_t> group_offsets;
  std::vector<std::size_t> group_columns;
};

struct RunState : PreparedInputs, ModelScratch, Recording {
  // Private memory of the recorder and the light/dark integration.
  RecorderMemory recorder;
};

}  // namespace simdriver
