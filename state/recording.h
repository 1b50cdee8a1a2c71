// What the recorder keeps of a run: the recorded rows, their times and light levels, the
// peaks and troughs, the light-phase and dark-phase integrals. Owned by the recorder.
#pragma once

#include <cstddef>
#include <vector>

#include "state/matrices.h"

namespace simdriver {

struct Recording {
  // Number of rows recorded so far.
  std::size_t NextRow = 0;
  // Recorded output rows, one per accepted step.
  RowMatrix DATA;
  // Time of each recorded row.
  std::vector<double> TIMEPOINTS;
  // Light level of each recorded row.
  std::vector<double> LDCYCLE;
  // Per output: its peaks and troughs, [time value] rows in the order found.
  std::vector<TimeValueList> DATAPEAKS;
  std::vector<TimeValueList> DATATROUGHS;
  // Light-phase and dark-phase integrals: one row per state, one column per closed phase.
  ColumnMatrix INTEGRATEDL;
  ColumnMatrix INTEGRATEDD;
};

}  // namespace simdriver
