// The output recorder `writedata`, called after every accepted step, and its light/dark
// integration `IntegrateData`: the recording of a run, which they alone write.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/integrator.h"
#include "platform/runtime.h"
#include "state/prepared_inputs.h"
#include "state/recording.h"

namespace simdriver {

// Lines that the count-check messages name.
inline constexpr int kWritedataLine = 1;
inline constexpr int kIntegrateDataLine = 71;

// writedata's table of local functions.
inline constexpr std::array<LocalFunction, 1> kWritedataLocals{
    LocalFunction{"writedata/IntegrateData", 3, 0, kIntegrateDataLine}};

// What the recorder asks at an accepted point: what the model gives there. The room above,
// which knows the model, answers.
class PointSource {
 public:
  struct Point {
    std::span<const double> OUTPUT;  // every output; the required ones are of this point
    double FORCE = 0;                // the light level there
  };
  // The outputs and the light level at (t, y), y the accepted state (ny elements).
  virtual Point at(double t, const double* y, std::size_t ny) = 0;

 protected:
  ~PointSource() = default;
};

// What writedata and IntegrateData keep from one call to the next. These belong to those two
// functions alone and are not part of the recording.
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

// The recorder of one run: it is the integrator's output function, and on each step call it
// asks `points` for the outputs and the light level of the accepted point it records, so that
// a recorded row is that point's by construction.
class Recorder final : public OutputFunction {
 public:
  // Records the `nO` outputs (the columns of DATA) that inputs.OPREQUIRED requires, with room
  // for `rows` rows from the start, and integrates the states inputs.DOINTEGRATION selects.
  // `inputs` and `points` must outlive it.
  Recorder(const PreparedInputs& inputs, std::size_t nO, std::size_t rows, PointSource& points);
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // `flag` "" records one row (a step call), "done" closes the phase in progress (the final
  // call), any other flag starts recording (NextRow = 0). Returns 0 (go on) on every call. An
  // allocation failure while a row is recorded leaves the rows recorded before it as they were
  // and propagates (std::bad_alloc).
  int writedata(double t, const double* y, std::size_t ny, std::string_view flag);
  // Adds the step that ended at (t, y) to the integral of the light or dark phase in progress,
  // and appends the phase's integrals to INTEGRATEDL or INTEGRATEDD when the phase ends.
  void IntegrateData(double t, const double* y, std::size_t ny, std::string_view flag);

  // As the integrator's output function: writedata.
  int output(double t, const double* y, std::size_t ny, std::string_view flag) override {
    return writedata(t, y, ny, flag);
  }

  const Recording& recording() const { return recording_; }
  // The recording, handed over to outlive the run (the recorder records nothing more).
  Recording take_recording() { return std::move(recording_); }
  const RecorderMemory& memory() const { return memory_; }

 private:
  void record_step(double t, const PointSource::Point& point);
  void accumulate_step(double t, const double* y, std::size_t ny);
  void drop_unfinished_row(std::size_t rows_before);

  const PreparedInputs& inputs_;
  PointSource& points_;
  Recording recording_;
  RecorderMemory memory_;
};

// What the recorder's functions entered by name ask of their run.
class RecorderOfRun {
 public:
  virtual Recorder& recorder() = 0;

 protected:
  ~RecorderOfRun() = default;
};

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

}  // namespace simdriver
