// What a model evaluation leaves behind for the run: the output vector, the light level, and
// the buffers an evaluation uses so as not to allocate. Owned by the run, one per run.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace simdriver {

struct ModelScratch {
  // Output vector of the most recent model evaluation (nO entries).
  std::vector<double> OUTPUT;
  // Light level of the most recent model evaluation.
  double FORCE = 0.0;
  // The parameter vector in force while a perturbation applies.
  std::vector<double> perturbed_params;
  // Where the model displays OUTPUT when output 136 is required (nullptr: nowhere), and the
  // line it builds there.
  std::FILE* display = stdout;
  std::string display_buffer;
};

}  // namespace simdriver
