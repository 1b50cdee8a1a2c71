// The bindings of the Python module: inputs, one run and a batch over the library, nothing more;
// the package around them (simdriver/__init__.py) makes the DataFrames and the progress bar.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "batch/engine.h"
#include "batch/summary.h"
#include "batch/sweep.h"
#include "cycle/cycle.h"
#include "cycle/files.h"
#include "cycle/run_problem.h"
#include "driver/program.h"
#include "driver/run.h"
#include "inputs/run_inputs.h"
#include "inputs/warnings.h"
#include "platform/error.h"
#include "platform/quoting.h"
#include "results/result_layout.h"
#include "results/run_directory.h"
#include "results/run_record.h"
#include "results/write_to_file.h"

namespace py = pybind11;

namespace simdriver::python {
namespace {

// "\"MnP0\" <what> (did you mean \"MnPo\"?)", the hint when one of `known` is near.
std::string not_one_of(const std::string& name, const std::string& what,
                       std::span<const std::string> known) {
  std::string why = quoted(name) + " " + what;
  if (const std::optional<std::string> meant = closest_name(name, known))
    why += " (did you mean " + quoted(*meant) + "?)";
  return why;
}

// One set of inputs as the module hands it around: the program it runs on (its search
// directory), the inputs as read, and the settings given beside the files, in order.
struct Inputs {
  // The shared objects are const, so copying an Inputs copies pointers to the program and the
  // inputs, and no holder of a copy can change them for another.
  std::shared_ptr<const MainInfo> program;
  std::string models_dir;
  std::shared_ptr<const RunInputs> read;  // the files' own inputs
  std::vector<Setting> settings;
  // Derived from `read` and `settings`: whoever changes the settings must build it again, as
  // inputs_with does. The runs use this one, while `read` stays as it was so that settings can be
  // applied to it afresh.
  std::shared_ptr<const RunInputs> inputs;  // with the settings appended

  static Inputs make(std::string models_dir, RunInputs read, std::vector<Setting> settings) {
    Inputs in;
    // main_info needs models_dir, so this comes before the string is moved into the struct. In the
    // same way `read` and `settings` are put in place first, because with_settings below works
    // from the members.
    in.program = std::make_shared<const MainInfo>(main_info(models_dir));
    in.models_dir = std::move(models_dir);
    in.read = std::make_shared<const RunInputs>(std::move(read));
    in.settings = std::move(settings);
    // Without settings both pointers share one object, and nothing is built a second time.
    in.inputs = in.settings.empty()
                    ? in.read
                    : std::make_shared<const RunInputs>(with_settings(*in.read, in.settings));
    return in;
  }
};

Inputs inputs_from_dir(const std::string& directory, const std::string& models_dir) {
  // This program serves only the reading; make() builds the one that the Inputs keeps, from the
  // same models_dir.
  const MainInfo program = main_info(models_dir);
  return Inputs::make(models_dir, read_run_inputs(program, directory), {});
}

Inputs inputs_from_texts(const std::string& directory, const std::vector<InputText>& texts,
                         const std::vector<Setting>& settings, const std::string& models_dir) {
  const MainInfo program = main_info(models_dir);
  return Inputs::make(models_dir, run_inputs_from_texts(program, texts, directory), settings);
}

Inputs inputs_with(const Inputs& in, const std::vector<Setting>& more) {
  // All the names are checked before anything is built, so one unknown name leaves no half-made
  // result. An empty message means the name is known. The error carries no file, which Python sees
  // as None.
  for (const Setting& s : more)
    if (const std::string why = unknown_name_message(*in.read, s.name); !why.empty())
      throw InputError(why, "");
  // The new settings go after the old ones, and the whole list is applied to the files' own
  // inputs, not to inputs already changed. Settings {a} followed by a call with {b, c} give the
  // list {a, b, c}. The given `in` stays as it was.
  std::vector<Setting> settings = in.settings;
  settings.insert(settings.end(), more.begin(), more.end());
  Inputs out = in;
  out.settings = std::move(settings);
  out.inputs = std::make_shared<const RunInputs>(with_settings(*in.read, out.settings));
  return out;
}

// The required outputs' numbers (0-based) of prepared inputs, in output order.
std::vector<std::size_t> required(const PreparedInputs& prepared, std::size_t outputs) {
  std::vector<std::size_t> k;
  // Both bounds matter, since OPREQUIRED may differ in length from the outputs. With OPREQUIRED
  // {1, 0, 1} and three outputs the result is {0, 2}. A position in this list is also the position
  // of the output's column in the recording's stored rows, which values, result_state and
  // result_from_state count on.
  for (std::size_t i = 0; i < outputs && i < prepared.OPREQUIRED.size(); ++i)
    if (prepared.OPREQUIRED[i] != 0) k.push_back(i);
  return k;
}

// What a run leaves: its inputs, how it was prepared, what it recorded, and how it ended.
struct ResultData {
  Inputs inputs;
  std::shared_ptr<const RunInputs> run_inputs;  // with `outputs` in place of the .ops file's
  RunSettings settings;
  std::vector<std::string> outputs;  // as asked; empty for the .ops file's
  PreparedInputs prepared;
  Recording recording;
  double tmax = 0;
  std::vector<std::string> warnings;
  bool failed = false;
  std::string message;
  std::string record;  // the run record simdriver writes beside the result files
};

std::shared_ptr<const RunInputs> with_outputs(const std::shared_ptr<const RunInputs>& inputs,
                                              const std::vector<std::string>& outputs) {
  // No names asked means the .ops file's own choice stands, and the same object is shared instead
  // of copied.
  if (outputs.empty()) return inputs;
  const RunInputs& in = *inputs;
  // The inputs are shared and const, so the change is made on a copy.
  RunInputs out = in;
  out.ops.clear();
  out.ops_lines.clear();
  for (const std::string& name : outputs) {
    const auto& names = in.OutputNames.names;
    std::size_t k = 0;
    while (k < names.size() && names[k] != name) ++k;
    // An unknown name ends the whole request here, before any run is prepared.
    if (k == names.size()) throw InputError(not_one_of(name, "names no output of the model", names), "");
    // ops holds 1-based output numbers as doubles. For a model with outputs {"A", "B", "C"},
    // asking for {"C", "A"} gives ops {3, 1}: the order is the caller's, and a name given twice is
    // entered twice.
    out.ops.push_back(static_cast<double>(k + 1));
    // One entry for each entry of ops, so that the two lists keep the same length.
    out.ops_lines.push_back(0);
  }
  return std::make_shared<const RunInputs>(std::move(out));
}

// A prepared run of `data`'s inputs and settings, its prepared inputs and warnings kept in data.
void prepare_into(Run& run, ResultData& data) {
  // The warnings from reading come first, then those from preparing, so the list follows the order
  // in which they arose.
  for (const Warning& w : data.run_inputs->warnings) data.warnings.push_back(warning_line(w));
  try {
    run.prepare(*data.run_inputs);
  } catch (const Error&) {
    for (const Warning& w : run.warnings()) data.warnings.push_back(warning_line(w));
    throw;
  }
  for (const Warning& w : run.warnings()) data.warnings.push_back(warning_line(w));
  // The prepared inputs, the end time and the record are taken only after prepare() has succeeded;
  // when it throws, these members keep their defaults.
  data.prepared = run.prepared_inputs();
  data.tmax = run.tmax();
  data.record = record_text(run.record("simdriver"));
}

std::shared_ptr<ResultData> run(const Inputs& inputs, double reltol, double abstol,
                                double max_step, const std::vector<std::string>& outputs) {
  auto data = std::make_shared<ResultData>();
  data->inputs = inputs;
  data->outputs = outputs;
  // Output names are resolved before the Run exists, so a misspelt one costs no preparation.
  data->run_inputs = with_outputs(inputs.inputs, outputs);
  data->settings = RunSettings{.MaxStep = max_step, .RelTol = reltol, .AbsTol = abstol,
                               .display = false};
  // Ctrl-C reaches Python's handler on this thread, which the integration runs on without the
  // GIL: it is looked for between steps.
  std::optional<py::error_already_set> raised;
  // The hook goes into a copy of the settings, since it refers to locals of this call. The
  // settings kept in the result outlive them and must not hold it.
  RunSettings settings = data->settings;
  settings.poll_stop = [&]() -> int {
    // The integration runs with the GIL released, so the hook takes it back before touching
    // Python's error state.
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() == 0) return 0;
    // The empty emplace() builds an error_already_set, which takes the pending Python exception
    // out of the interpreter. That has to happen while the GIL is held; the exception is then kept
    // until the integration has returned.
    raised.emplace();
    return SIGINT;
  };
  Run run(*inputs.program, settings);
  prepare_into(run, *data);
  {
    // The inner block ends the release as soon as integrate() returns, so everything after it
    // holds the GIL again.
    py::gil_scoped_release release;
    run.integrate();
  }
  // The exception is raised before the recording is taken, so an interrupted run gives Python no
  // partial result.
  if (raised) throw std::move(*raised);
  data->recording = run.recorder().take_recording();
  // A failed integration is not raised here: the caller gets the result with what was recorded,
  // the flag set and the message filled in.
  data->failed = run.failed();
  if (data->failed) data->message = run.failure_message();
  return data;
}

// A run's recording as numpy arrays over its own buffers, kept alive by `owner`.
py::array_t<double> view(const std::shared_ptr<ResultData>& data, const double* start,
                         std::size_t n, std::size_t stride) {
  // With no rows `start` may be null, so an empty array of its own is returned, with no view and
  // no owner.
  if (n == 0) return py::array_t<double>(0);
  // The capsule holds a shared_ptr on the heap, and numpy keeps the capsule as the array's base.
  // The buffers therefore live as long as any array over them, even after the Python result object
  // is gone.
  py::capsule owner(new std::shared_ptr<ResultData>(data),
                    [](void* p) { delete static_cast<std::shared_ptr<ResultData>*>(p); });
  // `stride` counts doubles and numpy wants bytes: a column among three required ones has stride
  // 3, which makes 24 bytes from one row to the next. Passing a base makes this a view instead of
  // a copy.
  py::array_t<double> a({n}, {stride * sizeof(double)}, start, owner);
  // The arrays are read-only, because the summary, the turns and the written files are all made
  // later from these same buffers.
  py::detail::array_proxy(a.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return a;
}

py::dict values(const std::shared_ptr<ResultData>& data) {
  const Recording& r = data->recording;
  const std::size_t rows = r.NextRow;
  const auto& names = data->run_inputs->OutputNames.names;
  const std::vector<std::size_t> k = required(data->prepared, names.size());
  py::dict d;
  // DATA keeps only the required columns, side by side in each row.
  for (std::size_t j = 0; j < k.size(); ++j) {
    // Column j starts j doubles into the first row and repeats every k.size() doubles. If outputs
    // 0 and 2 are required, output 2 is at offset 1 with stride 2. An empty recording has no row 0
    // to point at, hence the null, which view() does not use when n is 0.
    const double* start = rows > 0 ? r.DATA.row(0) + j : nullptr;
    d[py::str(names[k[j]])] = view(data, start, rows, k.size());
  }
  return d;
}

batch::SummaryData summary_data(const ResultData& d) {
  return batch::summary_data(*d.run_inputs, d.recording,
                             Environment(d.prepared.ENVVALUES, d.prepared.modelname), d.tmax,
                             d.failed, d.message);
}

// The main peaks or troughs of an output as the summary finds them: (recorded row, time and
// value; refined time and value; light-driven) per turn.
py::dict turns(const ResultData& d, const std::string& name, bool peaks) {
  const batch::SummaryData s = summary_data(d);
  std::size_t k = 0;
  while (k < s.outputs.size() && s.outputs[k] != name) ++k;
  // Only required outputs were recorded, so an output that the model has but the run did not ask
  // for ends here too, as a KeyError in Python.
  if (k == s.outputs.size())
    throw py::key_error(not_one_of(name, "is not a required output of this run", s.outputs));
  const std::vector<analysis::Turn> all =
      analysis::scheduled_turns(s.time, s.values[k], batch::analysis_schedule(s));
  std::vector<std::size_t> row;
  std::vector<double> row_time, row_value, time, value;
  std::vector<bool> light_driven;
  for (const analysis::Turn& t : all) {
    // Peaks and troughs come in one list; a turn is kept when its being a peak agrees with what
    // was asked. Every kept turn then adds one entry to each of the six lists, so they stay equal
    // in length and index i means the same turn in all of them.
    if ((t.kind == analysis::TurnKind::kPeak) != peaks) continue;
    row.push_back(t.row);
    row_time.push_back(t.row_time);
    row_value.push_back(t.row_value);
    time.push_back(t.time);
    value.push_back(t.value);
    light_driven.push_back(t.light_driven);
  }
  py::dict out;
  out["row"] = row;
  out["recorded_time"] = row_time;
  out["recorded_value"] = row_value;
  out["time"] = time;
  out["value"] = value;
  out["light_driven"] = light_driven;
  return out;
}

py::dict integrals(const ResultData& d) {
  py::dict out;
  const auto& states = d.run_inputs->States.names;
  for (const auto& [key, matrix] : {std::pair{"light", &d.recording.INTEGRATEDL},
                                    std::pair{"dark", &d.recording.INTEGRATEDD}}) {
    py::dict per_state;
    for (const std::string& name : batch::selected_states(*d.run_inputs)) {
      std::size_t s = 0;
      while (s < states.size() && states[s] != name) ++s;
      std::vector<double> phases;
      // Rows are states and columns are phases. A matrix with no row for the state, as when
      // nothing was added to it, gives an empty list and not an error.
      if (s < matrix->rows())
        for (std::size_t c = 0; c < matrix->cols(); ++c) phases.push_back(matrix->at(s, c));
      per_state[py::str(name)] = phases;
    }
    out[key] = per_state;
  }
  return out;
}

std::string summary_csv(const ResultData& d, int cycles) {
  analysis::SummaryOptions options;
  options.cycles = cycles;
  return batch::summary_csv(summary_data(d), options);
}

// The result files into `directory` as simdriver writes them in its own: locked, checked
// before anything is written, all put in place together. The names of earlier results there
// that this run did not replace, as simdriver lists them.
std::string write_results(const ResultData& d, const std::string& directory) {
  // The binding of this function releases the GIL for the whole call, so nothing in here may touch
  // a Python object.
  RunDirectory dir(directory);
  const std::vector<ResultName> names =
      result_names(d.prepared, d.run_inputs->OutputNames.names, d.run_inputs->States.names);
  dir.check_writable(names);
  ResultSink sink(directory);
  WriteToFile(d.recording, d.prepared, d.run_inputs->OutputNames.names,
              d.run_inputs->States.names, sink, d.record);
  // The committed names are known only after WriteToFile has run, so the listing comes last.
  return stale_listing(dir.stale(names, sink.committed()));
}

// A result as plain values, and back: the run is prepared again (no integration) for what
// preparing makes, and given the recording.
py::tuple result_state(const ResultData& d) {
  const Recording& r = d.recording;
  // The number of stored columns in a row, which is less than DATA.cols() when some outputs are
  // not required.
  const std::size_t width = required(d.prepared, d.run_inputs->OutputNames.names.size()).size();
  std::vector<double> data(r.NextRow * width);
  // The rows are flattened one after another, stored columns only. With width 2, row 3 fills
  // elements 6 and 7.
  for (std::size_t i = 0; i < r.NextRow; ++i)
    std::copy(r.DATA.row(i), r.DATA.row(i) + width, data.begin() + static_cast<std::ptrdiff_t>(i * width));
  auto matrix = [](const ColumnMatrix& m) {
    // Written column by column, because result_from_state puts the matrix back together with
    // append_column.
    std::vector<std::vector<double>> columns(m.cols());
    for (std::size_t c = 0; c < m.cols(); ++c)
      for (std::size_t s = 0; s < m.rows(); ++s) columns[c].push_back(m.at(s, c));
    return columns;
  };
  // result_from_state reads these by position, from 0 for RelTol to 14 for the message, so any
  // change of order or number must be made in both. The time and light vectors are cut to NextRow,
  // the count of rows recorded.
  return py::make_tuple(d.settings.RelTol, d.settings.AbsTol, d.settings.MaxStep, d.outputs,
                        r.NextRow, r.DATA.cols(), data,
                        std::vector<double>(r.TIMEPOINTS.begin(), r.TIMEPOINTS.begin() + static_cast<std::ptrdiff_t>(r.NextRow)),
                        std::vector<double>(r.LDCYCLE.begin(), r.LDCYCLE.begin() + static_cast<std::ptrdiff_t>(r.NextRow)),
                        r.DATAPEAKS, r.DATATROUGHS, matrix(r.INTEGRATEDL), matrix(r.INTEGRATEDD),
                        d.failed, d.message);
}

std::shared_ptr<ResultData> result_from_state(const Inputs& inputs, const py::tuple& t) {
  auto d = std::make_shared<ResultData>();
  d->inputs = inputs;
  // The tuple has the tolerances first and MaxStep third, unlike the order of the members here.
  d->settings = RunSettings{.MaxStep = t[2].cast<double>(), .RelTol = t[0].cast<double>(),
                            .AbsTol = t[1].cast<double>(), .display = false};
  d->outputs = t[3].cast<std::vector<std::string>>();
  d->run_inputs = with_outputs(inputs.inputs, d->outputs);
  {
    // The warnings, the record and the prepared inputs are not in the tuple; preparing makes them
    // again. It needs `run_inputs`, so the outputs are restored before it.
    Run run(*inputs.program, d->settings);
    prepare_into(run, *d);
  }
  Recording& r = d->recording;
  r.NextRow = t[4].cast<std::size_t>();
  const std::size_t cols = t[5].cast<std::size_t>();
  const std::vector<double> data = t[6].cast<std::vector<double>>();
  // Gives the same columns as when the state was made, provided the inputs and the program are the
  // same; the flat data is cut into rows by this count.
  const std::vector<std::size_t> k = required(d->prepared, cols);
  r.DATA = RowMatrix(0, cols);
  r.DATA.store_only_columns(k);
  // A full-width row used again for each set_row call; columns that are not required stay 0. With
  // 4 columns and k = {1, 3}, row 2 takes data[4] into full[1] and data[5] into full[3].
  std::vector<double> full(cols, 0.0);
  for (std::size_t i = 0; i < r.NextRow; ++i) {
    // at() throws when the data is shorter than NextRow rows, so a truncated state is not read
    // past its end.
    for (std::size_t j = 0; j < k.size(); ++j) full[k[j]] = data.at(i * k.size() + j);
    r.DATA.set_row(i, full.data());
  }
  r.TIMEPOINTS = t[7].cast<std::vector<double>>();
  r.LDCYCLE = t[8].cast<std::vector<double>>();
  r.DATAPEAKS = t[9].cast<std::vector<TimeValueList>>();
  r.DATATROUGHS = t[10].cast<std::vector<TimeValueList>>();
  for (auto [from, to] : {std::pair{11, &r.INTEGRATEDL}, std::pair{12, &r.INTEGRATEDD}})
    for (const std::vector<double>& column : t[from].cast<std::vector<std::vector<double>>>())
      to->append_column(column);
  d->failed = t[13].cast<bool>();
  d->message = t[14].cast<std::string>();
  return d;
}

// simdriver-batch's summary of `sweep` (columns, run identifiers, values[c][r]) from `inputs`:
// the summary's text and the runs' warnings as simdriver-batch prints them. `progress`, when
// not None, is called with (done, total) as rows come.
py::tuple batch_run(const Inputs& inputs, const std::vector<std::string>& columns,
                    const std::vector<std::string>& ids, const std::vector<std::vector<double>>& values,
                    unsigned jobs, double reltol, double abstol, double max_step, int cycles,
                    std::size_t max_rows, double max_seconds, const py::object& progress) {
  const RunInputs& in = *inputs.inputs;
  std::vector<Warning> base_warnings;
  {
    // Prepared once outside the batch for its warnings alone, which warning_report is given along
    // with the batch's result.
    Run base(*inputs.program);
    base.prepare(in);
    base_warnings = base.warnings();
  }
  const batch::Sweep sweep = batch::table_sweep(columns, ids, values, in);
  // Declared before the options that point to it, and alive until run_batch has returned.
  std::atomic<int> stop{0};
  batch::BatchOptions o;
  o.jobs = jobs;
  o.settings = RunSettings{.MaxStep = max_step, .RelTol = reltol, .AbsTol = abstol};
  o.summary.cycles = cycles;
  o.max_rows = max_rows;
  o.max_seconds = max_seconds;
  o.stop = &stop;
  std::optional<py::error_already_set> raised;
  o.on_progress = [&](std::size_t done, std::size_t total) {
    // run_batch is called without the GIL, so the callback takes it first. Holding it also keeps
    // two callbacks from touching `raised` at once.
    py::gil_scoped_acquire gil;
    // After the first exception the later calls do nothing, so that the first one is the one
    // reported.
    if (raised) return;
    try {
      // A signal is thrown so that it takes the same path as an exception from `progress`: either
      // is stored and stops the batch. Nothing may leave this callback as a Python exception,
      // since it would pass through the library's code.
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      if (!progress.is_none()) progress(done, total);
    } catch (py::error_already_set& e) {
      raised.emplace(std::move(e));
      stop = SIGINT;
    }
  };
  batch::SummaryText out;
  batch::BatchResult result;
  {
    py::gil_scoped_release release;
    result = batch::run_batch(*inputs.program, in, sweep, o, out);
  }
  // Raised with the GIL held again; a stopped batch returns no summary.
  if (raised) throw std::move(*raised);
  std::vector<std::string> warnings;
  for (const Warning& w : in.warnings) warnings.push_back(warning_line(w));
  for (std::string& line : batch::warning_report(result, base_warnings, false))
    warnings.push_back(std::move(line));
  // The summary goes out as bytes, exactly as written, with no decoding on the way.
  return py::make_tuple(py::bytes(out.text), warnings, result.runs, result.failed);
}

// Runs `work` on a thread of its own without the GIL, looking for Python's signals on this one
// every 100 ms: on Ctrl-C sets `stop` to SIGINT, waits for the work to give up and raises
// KeyboardInterrupt. For work of seconds, which looks at `stop` only.
template <typename Work>
void on_own_thread(std::atomic<int>& stop, Work work) {
  std::future<void> done;
  {
    py::gil_scoped_release release;
    // launch::async forces a real thread. A deferred future would never become ready in the loop
    // below, because wait_for does not start its work.
    done = std::async(std::launch::async, std::move(work));
  }
  for (;;) {
    {
      // The GIL is free during each wait, so other Python threads go on; leaving this block takes
      // it back for the signal check.
      py::gil_scoped_release release;
      if (done.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready) break;
    }
    if (PyErr_CheckSignals() != 0) {
      // Takes the pending exception out of the interpreter before the GIL is let go again.
      py::error_already_set raised;
      stop = SIGINT;
      {
        py::gil_scoped_release release;
        // The work refers to the caller's locals, so it must have ended before the throw unwinds
        // them. The wait lasts until the work notices `stop`.
        done.wait();
      }
      throw raised;
    }
  }
  // Passes on an exception thrown by the work, now on the calling thread, where it can become a
  // Python one.
  done.get();
}

// simdriver-cycle's files (name, text) for `inputs`, as its options would make them.
std::vector<std::pair<std::string, py::bytes>> cycle_run(const Inputs& inputs, double light,
                                                        const std::string& marker,
                                                        std::size_t points, double reltol,
                                                        double abstol, bool sensitivities) {
  const RunInputs& in = *inputs.inputs;
  Run prepared(*inputs.program);
  prepared.prepare(in);
  cycle::CycleOptions options;
  const TextList& states = in.States.names;
  options.marker = 0;
  while (options.marker < states.size() && states[options.marker] != marker) ++options.marker;
  // Reaching the end of the list means the marker names no state; this is settled before the long
  // computation starts.
  if (options.marker == states.size())
    throw InputError(not_one_of(marker, "is not a state of " + in.modelname, states), "");
  options.points = points;
  options.tol = cycle::Tolerances{reltol, abstol};
  options.sensitivities = sensitivities;
  std::atomic<int> stop{0};
  options.stop_signal = &stop;
  const cycle::CycleProblem problem = cycle::cycle_problem(prepared, light);
  // Filled by the worker thread. It is read only after on_own_thread has returned normally, when
  // the work has ended and the value is set.
  std::optional<cycle::CycleResult> result;
  on_own_thread(stop, [&] { result = cycle::compute_cycle(problem, options); });

  cycle::CycleNames labels;
  labels.program = std::string("simdriver-cycle ") + SIMDRIVER_VERSION;
  labels.run_directory = in.directory;
  labels.model = in.modelname;
  labels.states = states;
  // The problem may hold fewer parameters than the model names, so only as many leading names are
  // taken as it has values.
  labels.parameters.assign(in.Parameters.names.begin(),
                           in.Parameters.names.begin() +
                               static_cast<std::ptrdiff_t>(problem.parameters.size()));
  for (const std::size_t k : problem.outputs) labels.outputs.push_back(in.OutputNames.names[k]);
  std::vector<std::pair<std::string, py::bytes>> files;
  for (const auto& [name, text] : cycle::cycle_files(*result, problem, options, labels))
    files.emplace_back(name, py::bytes(text));
  return files;
}

}  // namespace
}  // namespace simdriver::python

PYBIND11_MODULE(_simdriver, m) {
  using namespace simdriver;
  using namespace simdriver::python;
  m.doc() = "The simulator's library: inputs, runs and batches (see the simdriver package).";

  // The errors, made once with the module as its classes are: the C++ messages unchanged.
  static const py::handle error = py::exception<Error>(m, "Error").release();
  // Made with Error as its base, so `except Error` in Python catches it too. release() gives up
  // ownership without dropping the reference, so the class stays alive for the translator.
  static const py::handle input_error =
      py::exception<InputError>(m, "InputError", error.ptr()).release();
  // It has no C++ type behind it, hence void, and the translator below never raises it; it exists
  // as a name in the module, also under Error.
  static const py::handle integration_error =
      py::exception<void>(m, "IntegrationError", error.ptr()).release();
  (void)integration_error;
  // An exception that neither clause catches leaves this function, and pybind11 then tries its
  // other translators. The InputError clause stands first so that the file and line are not lost
  // to the general one.
  py::register_exception_translator([](std::exception_ptr p) {
    if (!p) return;
    try {
      std::rethrow_exception(p);
    } catch (const InputError& e) {
      // The Python object is built by hand, because PyErr_SetString would leave no place for the
      // two attributes.
      py::object x = py::reinterpret_borrow<py::object>(input_error)(e.what());
      x.attr("file") = e.file().empty() ? py::object(py::none()) : py::object(py::str(e.file()));
      x.attr("line") = e.line() == 0 ? py::object(py::none()) : py::object(py::int_(e.line()));
      PyErr_SetObject(input_error.ptr(), x.ptr());
    } catch (const Error& e) {
      PyErr_SetString(error.ptr(), e.what());
    }
  });

  py::class_<InputText>(m, "_InputText");
  py::class_<Inputs>(m, "_Inputs")
      .def_static("from_dir", &inputs_from_dir)
      .def_static("from_texts",
                  [](const std::string& directory, const std::vector<std::tuple<std::string, std::string, py::bytes>>& texts,
                     const std::vector<std::pair<std::string, double>>& settings,
                     const std::string& models_dir) {
                    // The contents arrive as bytes and are copied unchanged, so a file need not be
                    // valid UTF-8.
                    std::vector<InputText> t;
                    for (const auto& [name, path, contents] : texts)
                      t.push_back({name, path, std::string(contents)});
                    std::vector<Setting> s;
                    for (const auto& [name, value] : settings) s.push_back({name, value});
                    return inputs_from_texts(directory, t, s, models_dir);
                  })
      .def("with_settings",
           [](const Inputs& in, const std::vector<std::pair<std::string, double>>& settings) {
             std::vector<Setting> s;
             for (const auto& [name, value] : settings) s.push_back({name, value});
             return inputs_with(in, s);
           })
      .def_property_readonly("directory", [](const Inputs& in) { return in.read->directory; })
      .def_property_readonly("models_dir", [](const Inputs& in) { return in.models_dir; })
      .def_property_readonly("texts",
                             [](const Inputs& in) {
                               // The same (name, path, bytes) triples that from_texts takes, so
                               // the inputs can be rebuilt from them.
                               std::vector<py::tuple> t;
                               for (const InputText& x : in.read->texts)
                                 t.push_back(py::make_tuple(x.name, x.path, py::bytes(x.contents)));
                               return t;
                             })
      .def_property_readonly("settings",
                             [](const Inputs& in) {
                               std::vector<std::pair<std::string, double>> s;
                               for (const Setting& x : in.settings) s.emplace_back(x.name, x.value);
                               return s;
                             })
      .def_property_readonly("names",
                             [](const Inputs& in) {
                               py::dict d;
                               d["states"] = in.read->States.names;
                               d["parameters"] = in.read->Parameters.names;
                               d["environment"] = in.read->Environment.names;
                               d["outputs"] = in.read->OutputNames.names;
                               return d;
                             })
      .def_property_readonly("warnings", [](const Inputs& in) {
        std::vector<std::string> w;
        // These are the warnings of the files as read, without the settings; a result's own list
        // starts from the inputs it ran with.
        for (const Warning& x : in.read->warnings) w.push_back(warning_line(x));
        return w;
      });

  // Held by shared_ptr, so that the array properties receive the pointer itself and can share
  // ownership with the arrays they return.
  py::class_<ResultData, std::shared_ptr<ResultData>>(m, "_Result")
      .def_property_readonly("inputs", [](const ResultData& d) { return d.inputs; })
      .def_property_readonly("time",
                             [](const std::shared_ptr<ResultData>& d) {
                               return view(d, d->recording.TIMEPOINTS.data(), d->recording.NextRow, 1);
                             })
      .def_property_readonly("light",
                             [](const std::shared_ptr<ResultData>& d) {
                               return view(d, d->recording.LDCYCLE.data(), d->recording.NextRow, 1);
                             })
      .def_property_readonly("values", &values)
      .def_property_readonly("warnings", [](const ResultData& d) { return d.warnings; })
      .def_property_readonly("failed", [](const ResultData& d) { return d.failed; })
      .def_property_readonly("message", [](const ResultData& d) { return d.message; })
      .def_property_readonly("integrals", &integrals)
      .def("turns", &turns)
      .def("summary_csv", &summary_csv)
      .def("write", &write_results, py::call_guard<py::gil_scoped_release>())
      .def("state", &result_state)
      .def_static("from_state", &result_from_state);

  m.attr("DEFAULT_CYCLES") = analysis::kDefaultCycles;
  m.def("run", &run);
  m.def("batch", &batch_run);
  m.def("cycle", &cycle_run);
}
