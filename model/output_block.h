// The model's output block: the required entries of OUTPUT, states and process rates.
#pragma once


namespace simdriver {

struct RunState;

namespace model {

// Updates every required entry of OUTPUT (outputs 1 to 251) from this evaluation's
// states y, parameters in force P, light level FORCE and free cytoplasmic C (as the
// equations computed it), in ascending order, and displays OUTPUT right after output
// 136 when 136 is required.
void output_block(RunState& state, const double* y, const double* P, double FORCE, double C);

// Whether this run displays OUTPUT at every evaluation.
bool displays_output(const RunState& state);

// Writes OUTPUT to the display stream: a label line, then all entries on one line. A stream
// that refuses it (a full disk, a closed pipe) stops the run: Error "cannot write the display
// of OUTPUT: <reason>".
void display_output(RunState& state);

// Flushes the display stream at the end of an integration that displayed OUTPUT, with the
// same Error when the last of it cannot be written.
void finish_display(RunState& state);

}  // namespace model
}  // namespace simdriver
