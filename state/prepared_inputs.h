// A run's inputs as its preparation leaves them, fixed from then on: what the model, the
// environment, the recorder and the writer read and none of them changes.
#pragma once

#include <string>
#include <vector>

#include "state/matrices.h"

namespace simdriver {

struct PreparedInputs {
  // Name of the model function and the stem of the seven input file names.
  std::string modelname;
  // Parameter values in parameter-file order.
  std::vector<double> PARAMVALUES;
  // Environment values in environment-file order.
  std::vector<double> ENVVALUES;
  // Output-required flags, one per output number (may be longer than the output list).
  std::vector<double> OPREQUIRED;
  // Integration selection, nS x nS; row s selects the group of state s.
  RowMatrix DOINTEGRATION;
};

}  // namespace simdriver
