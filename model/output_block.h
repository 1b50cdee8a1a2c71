// The output block of a run's model evaluations: the required entries of OUTPUT, states and
// process rates, and the display of OUTPUT right after output 136.
#pragma once

#include <cstdio>
#include <span>

#include "model/model.h"
#include "state/model_scratch.h"

namespace simdriver::model {

// Whether a run with these output flags displays OUTPUT on `display` at every evaluation:
// output 136 is required and there is somewhere to show it.
bool displays_output(std::span<const double> OPREQUIRED, std::FILE* display);

// Updates every required entry of scratch.OUTPUT (outputs 1 to model.num_outputs(), flags in
// OPREQUIRED) from one evaluation's states y, parameters in force P and light level FORCE, in
// ascending order; with `display`, displays OUTPUT right after output 136, when the entries
// after it still hold the previous evaluation's values.
void output_block(const Model& model, const double* y, const double* P, double FORCE,
                  const double* OPREQUIRED, bool display, ModelScratch& scratch);

// Writes scratch.OUTPUT to scratch.display: a label line, then all entries on one line. A
// stream that refuses it (a full disk, a closed pipe) stops the run: Error "cannot write the
// display of OUTPUT: <reason>".
void display_output(ModelScratch& scratch);

// Flushes the display at the end of an integration that displayed OUTPUT, with the same Error
// when the last of it cannot be written.
void finish_display(ModelScratch& scratch);

}  // namespace simdriver::model
