// The output recorder with its peak and trough detection, and the light/dark integration.
#include "outputs/writedata.h"

#include <cmath>
#include <new>
#include <span>
#include <string>
#include <utility>

#include "environment/phases.h"
#include "platform/error.h"

namespace simdriver {

namespace {

[[noreturn]] void past_end(std::string_view variable, std::size_t position, std::size_t size) {
  throw Error("Index " + std::to_string(position) + " is past the end of " + std::string(variable) +
              " (" + std::to_string(size) + " elements).");
}

void append_turn(std::vector<TimeValueList>& lists, std::size_t j, TimeValue row) {
  if (j >= lists.size()) lists.resize(j + 1);
  lists[j].push_back(row);
}

}  // namespace

Recorder::Recorder(const PreparedInputs& inputs, std::size_t nO, std::size_t rows,
                   PointSource& points)
    : inputs_(inputs), points_(points) {
  Recording& r = recording_;
  // Rows past NextRow are never written out, so the preallocated ones need neither zeros
  // nor touched memory.
  r.DATA = RowMatrix(0, nO);
  // Only the required outputs' columns can hold anything but 0: the model writes no other
  // entry of OUTPUT.
  std::vector<std::size_t> required;
  for (std::size_t s = 0; s < nO && s < inputs.OPREQUIRED.size(); ++s)
    if (inputs.OPREQUIRED[s] != 0) required.push_back(s);
  r.DATA.store_only_columns(std::move(required));
  r.DATA.reserve_rows(rows);
  r.TIMEPOINTS.reserve(rows);
  r.LDCYCLE.reserve(rows);
  r.DATATROUGHS.assign(nO, {});
  r.DATAPEAKS.assign(nO, {});
}

// Step call: records row NextRow and reports the previous row of each required output
// when its direction of change turns.
void Recorder::record_step(double t, const PointSource::Point& point) {
  Recording& state = recording_;
  const std::vector<double>& OPREQUIRED = inputs_.OPREQUIRED;
  const std::span<const double> OUTPUT = point.OUTPUT;
  state.NextRow += 1;
  const std::size_t row = state.NextRow;  // 1-based; row - 1 is the previous one
  const std::size_t nO = state.DATA.cols();
  if (OPREQUIRED.size() < nO) past_end("OPREQUIRED", nO, OPREQUIRED.size());
  if (OUTPUT.size() < nO) past_end("OUTPUT", nO, OUTPUT.size());
  if (row > 1 && row - 1 > state.DATA.rows()) past_end("DATA", row - 1, state.DATA.rows());
  if (row > 2 && row - 1 > state.TIMEPOINTS.size())
    past_end("TIMEPOINTS", row - 1, state.TIMEPOINTS.size());

  RecorderMemory& memory = memory_;
  std::vector<double>& last_direction = memory.LastDirection;
  if (row == 1) {
    // Only required outputs have a direction; the others keep 0 throughout.
    memory.required_outputs.clear();
    for (std::size_t i = 0; i < nO; ++i)
      if (OPREQUIRED[i] != 0.0) memory.required_outputs.push_back(i);
    last_direction.assign(nO, 0.0);
  }
  if (last_direction.size() < nO) past_end("LastDirection", nO, last_direction.size());

  const double previous_time = row > 2 ? state.TIMEPOINTS[row - 2] : 0.0;
  // Direction(i) depends only on output i, so each entry is compared with LastDirection(i)
  // and then replaces it in one pass, with no second row kept.
  if (row > 1) {
    for (const std::size_t i : memory.required_outputs) {
      const double previous = std::as_const(state.DATA).at(row - 2, i);
      double direction = 0.0;
      // NaN compares neither way and leaves 0.
      if (OUTPUT[i] > previous) {
        direction = 1.0;
      } else if (OUTPUT[i] < previous) {
        direction = -1.0;
      }
      if (row > 2) {
        if (direction > last_direction[i]) {
          append_turn(state.DATATROUGHS, i, TimeValue{previous_time, previous});
        } else if (direction < last_direction[i]) {
          append_turn(state.DATAPEAKS, i, TimeValue{previous_time, previous});
        }
      }
      last_direction[i] = direction;
    }
  }

  // Past the preallocated rows the vectors grow geometrically, so a row costs amortised O(nO).
  state.DATA.set_row(row - 1, OUTPUT.data());
  if (state.TIMEPOINTS.size() < row) state.TIMEPOINTS.resize(row, 0.0);
  state.TIMEPOINTS[row - 1] = t;
  if (state.LDCYCLE.size() < row) state.LDCYCLE.resize(row, 0.0);
  state.LDCYCLE[row - 1] = point.FORCE;
}

namespace {

// The groups of the active selection rows, in row order.
void find_groups(RecorderMemory& memory, const RowMatrix& selection) {
  memory.group_rows.clear();
  memory.group_offsets.assign(1, 0);
  memory.group_columns.clear();
  for (std::size_t i = 0; i < selection.rows(); ++i) {
    if (i >= selection.cols()) past_end("DOINTEGRATION", i + 1, selection.cols());
    if (selection.at(i, i) == 0.0) continue;
    memory.group_rows.push_back(i);
    for (std::size_t j = 0; j < selection.cols(); ++j)
      if (selection.at(i, j) != 0.0) memory.group_columns.push_back(j);
    memory.group_offsets.push_back(memory.group_columns.size());
  }
}

// The smallest of values(j) over one group. A NaN member makes the result NaN: a state
// gone bad then shows in the integral rather than being passed over for the group's
// other members.
double group_lowest(const std::size_t* columns, std::size_t n, const double* values,
                    std::size_t count, std::string_view variable) {
  double lowest = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t j = columns[k];
    if (j >= count) past_end(variable, j + 1, count);
    const double v = values[j];
    if (k == 0) {
      lowest = v;
    } else if (!std::isnan(lowest) && !(v >= lowest)) {
      lowest = v;
    }
  }
  return lowest;
}

}  // namespace

// Adds the trapezoid of the step from the previous call to this one for every active row.
void Recorder::accumulate_step(double t, const double* y, std::size_t ny) {
  RecorderMemory& memory = memory_;
  for (std::size_t k = 0; k < memory.group_rows.size(); ++k) {
    const std::size_t i = memory.group_rows[k];
    const std::size_t* columns = memory.group_columns.data() + memory.group_offsets[k];
    const std::size_t n = memory.group_offsets[k + 1] - memory.group_offsets[k];
    const double currentLowest = group_lowest(columns, n, y, ny, "y");
    const double lastLowest = group_lowest(columns, n, memory.lastStates.data(),
                                           memory.lastStates.size(), "lastStates");
    const double area = (currentLowest + lastLowest) / 2 * (t - memory.lastTime);
    if (i >= memory.IntegratedVals.size())
      past_end("IntegratedVals", i + 1, memory.IntegratedVals.size());
    memory.IntegratedVals[i] = memory.IntegratedVals[i] + area;
  }
}

// After an allocation failure part-way through record_step: the rows as they were before it,
// without the turns it reported for the row before (their time is that row's, later than any
// turn reported earlier).
void Recorder::drop_unfinished_row(std::size_t rows_before) {
  Recording& state = recording_;
  const double previous_time = rows_before >= 1 && rows_before <= state.TIMEPOINTS.size()
                                   ? state.TIMEPOINTS[rows_before - 1]
                                   : -HUGE_VAL;
  for (auto* lists : {&state.DATAPEAKS, &state.DATATROUGHS})
    for (TimeValueList& list : *lists)
      if (rows_before >= 2 && !list.empty() && list.back()[0] == previous_time) list.pop_back();
  state.NextRow = rows_before;
  state.DATA.truncate_rows(rows_before);
  if (state.TIMEPOINTS.size() > rows_before) state.TIMEPOINTS.resize(rows_before);
  if (state.LDCYCLE.size() > rows_before) state.LDCYCLE.resize(rows_before);
}

int Recorder::writedata(double t, const double* y, std::size_t ny, std::string_view flag) {
  if (flag.empty()) {
    // The row is what the model gives at this very point, asked for here.
    const PointSource::Point point = points_.at(t, y, ny);
    const std::size_t rows_before = recording_.NextRow;
    try {
      record_step(t, point);
    } catch (const std::bad_alloc&) {
      drop_unfinished_row(rows_before);
      throw;
    }
    IntegrateData(t, y, ny, flag);
  } else if (flag == "done") {
    IntegrateData(t, y, ny, flag);
  } else {
    recording_.NextRow = 0;
  }
  return 0;
}

void Recorder::IntegrateData(double t, const double* y, std::size_t ny, std::string_view flag) {
  Recording& state = recording_;
  RecorderMemory& memory = memory_;
  const std::size_t row = state.NextRow;
  if (row == 1) {
    memory.IntegratedVals.assign(ny, 0.0);
    find_groups(memory, inputs_.DOINTEGRATION);
  } else if (flag.empty()) {
    accumulate_step(t, y, ny);
    // The step's trapezoid went to the phase in force at the previous row; now see
    // whether the row just recorded starts another phase.
    if (row == 0) throw Error("Index 0 of LDCYCLE is not a position (positions start at 1).");
    if (row > state.LDCYCLE.size()) past_end("LDCYCLE", row, state.LDCYCLE.size());
    const PhaseEnd closed = phase_closed_by_row(state.LDCYCLE[row - 2], state.LDCYCLE[row - 1]);
    if (closed != PhaseEnd::kNone) {
      (closed == PhaseEnd::kLight ? state.INTEGRATEDL : state.INTEGRATEDD)
          .append_column(memory.IntegratedVals);
      memory.IntegratedVals.assign(ny, 0.0);
    }
  } else if (flag == "done") {
    // With no recorded row there is no phase to close.
    if (row >= 2) {
      if (row > state.LDCYCLE.size()) past_end("LDCYCLE", row, state.LDCYCLE.size());
      const PhaseEnd closed = phase_closed_at_end(state.LDCYCLE[row - 2], state.LDCYCLE[row - 1]);
      if (closed != PhaseEnd::kNone)
        (closed == PhaseEnd::kLight ? state.INTEGRATEDL : state.INTEGRATEDD)
            .append_column(memory.IntegratedVals);
    }
  }
  memory.lastStates.assign(y, y + ny);
  memory.lastTime = t;
}

void writedata_entry(CallContext& ctx, int nout, std::vector<Value>& out,
                     const std::vector<Value>& in) {
  check_counts(ctx.program, "writedata", nout, static_cast<int>(in.size()));
  const std::string& flag = text_argument(in, 2, "writedata", "flag");
  double t = 0.0;
  std::span<const double> y;
  // The start call reads only its flag.
  if (flag.empty() || flag == "done") {
    t = number_argument(in, 0, "writedata", "t");
    y = column_argument(in, 1, "writedata", "y");
  }
  const int status = part_of<RecorderOfRun>(ctx).recorder().writedata(t, y.data(), y.size(), flag);
  out.assign(1, Value(static_cast<double>(status)));
}

void IntegrateData_entry(CallContext& ctx, int nout, std::vector<Value>& out,
                         const std::vector<Value>& in) {
  constexpr std::string_view kName = "writedata/IntegrateData";
  check_counts(ctx.program, kName, nout, static_cast<int>(in.size()));
  const double t = number_argument(in, 0, kName, "t");
  const std::span<const double> y = column_argument(in, 1, kName, "y");
  const std::string& flag = text_argument(in, 2, kName, "flag");
  part_of<RecorderOfRun>(ctx).recorder().IntegrateData(t, y.data(), y.size(), flag);
  out.clear();
}

}  // namespace simdriver
