// The output recorder `writedata`, called after every accepted step, and its light/dark integration `IntegrateData`.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "state/run_state.h"
#include "platform/integrator.h"
#include "platform/runtime.h"

namespace simdriver {

// Lines that the count-check messages name.
inline constexpr int kWritedataLine = 1;
inline constexpr int kIntegrateDataLine = 71;

// writedata's table of local functions.
inline constexpr std::array<LocalFunction, 1> kWritedataLocals{
    LocalFunction{"writedata/IntegrateData", 3, 0, kIntegrateDataLine}};

// The integrator's output function. `flag` "" records one row (a step call), "done" closes
// the phase in progress (the final call), any other flag starts recording (NextRow = 0).
// Returns 0 (go on) on every call. An allocation failure while a row is recorded leaves the
// rows recorded before it as they were and propagates (std::bad_alloc).
int writedata(RunState& state, double t, const double* y, std::size_t ny, std::string_view flag);

// Adds the step that ended at (t, y) to the integral of the light or dark phase in progress,
// and appends the phase's integrals to INTEGRATEDL or INTEGRATEDD when the phase ends.
void IntegrateData(RunState& state, double t, const double* y, std::size_t ny,
                   std::string_view flag);

// Generic entries (t, y, flag): count checks first, then the typed function.
void writedata_entry(CallContext& ctx, int nout, std::vector<Value>& out,
                     const std::vector<Value>& in);
void IntegrateData_entry(CallContext& ctx, int nout, std::vector<Value>& out,
                         const std::vector<Value>& in);

// writedata's row of the function table, with its local function.
inline constexpr FunctionEntry kWritedataFunction{.name = "writedata",
                                                  .entry = writedata_entry,
                                                  .declared_inputs = 3,
                                                  .declared_outputs = 1,
                                                  .line = kWritedataLine,
                                                  .locals = kWritedataLocals};

// The handle the driver passes as "OutputFcn": calls writedata on `state`.
OutputFunction writedata_output_function(RunState& state);

}  // namespace simdriver
