// One run: the seven inputs read and applied to the run state, the integration with the
// recorder behind it, and the result files.
#include "driver/run.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "driver/dataread.h"
#include "driver/message_hints.h"
#include "driver/result_layout.h"
#include "driver/selection_read.h"
#include "driver/simdriver.h"
#include "driver/textread.h"
#include "driver/write_to_file.h"
#include "model/output_block.h"
#include "outputs/writedata.h"
#include "platform/error.h"

namespace simdriver {
namespace {

constexpr const char* kModelName = "tamzel03_b";
// Rows preallocated at most; a longer run grows the buffers as rows arrive.
constexpr std::size_t kMaxPreallocatedRows = 100000;

std::string in_directory(const std::string& directory, const std::string& file) {
  return directory.empty() ? file : directory + "/" + file;
}

NameList read_names(const MainInfo& program, const std::string& file, std::string_view format,
                    const std::string& directory) {
  DataReadResult r = textread_lines(program, file, format, directory);
  return {std::get<TextList>(r.values.at(0)), std::move(r.record_lines), std::move(r.file)};
}

void check_size(const std::string& file, std::size_t have, std::size_t need, bool exact,
                const char* what, const std::string& model) {
  if (exact ? have == need : have >= need) return;
  throw Error(file + " names " + std::to_string(have) + " " + what + "; the model " + model +
              " needs " + (exact ? "exactly " : "at least ") + std::to_string(need) + ".");
}

}  // namespace

const RunInputs::Positions* RunInputs::positions_of(const std::string& name) const {
  const auto it = positions.find(name);
  return it == positions.end() ? nullptr : &it->second;
}

void index_names(RunInputs& inputs) {
  inputs.positions.clear();
  for (std::size_t i = 0; i < inputs.States.names.size(); ++i)
    inputs.positions[inputs.States.names[i]].states.push_back(i);
  for (std::size_t i = 0; i < inputs.Parameters.names.size(); ++i)
    inputs.positions[inputs.Parameters.names[i]].parameters.push_back(i);
  for (std::size_t i = 0; i < inputs.Environment.names.size(); ++i)
    inputs.positions[inputs.Environment.names[i]].environment.push_back(i);
}

RunInputs read_run_inputs(const MainInfo& program, const std::string& directory) {
  RunInputs in;
  in.modelname = kModelName;
  in.directory = directory;
  const std::string& f = in.modelname;
  const std::string m = in_directory(directory, in.modelname);

  // The input files, in this order, so that the first missing one is reported.
  in.States = read_names(program, f + ".sts", "%*d,%[^,]%*[^\\n]", directory);
  in.Parameters = read_names(program, f + ".prm", "%*d,%[^,]%*[^\\n]", directory);
  in.Environment = read_names(program, f + ".ldt", "%*d,%[^\\n]", directory);
  in.OutputNames = read_names(program, f + ".out", "%*d,%[^,]%*[^\\n]", directory);
  DataReadResult vals;
  try {
    vals = textread_lines(program, f + ".vals", "%[^=]%*c%f", directory);
  } catch (const RecordError& e) {
    throw Error(settings_message(e, in.Environment.names, in.Parameters.names));
  }
  in.Names = std::get<TextList>(vals.values.at(0));
  in.Values = std::get<Column>(vals.values.at(1));
  in.value_lines = std::move(vals.record_lines);
  in.vals_file = vals.file;

  // The model named by modelname, and the sizes it needs, known before any evaluation.
  const FunctionEntry* model = find_function(program, in.modelname);
  if (model == nullptr || model->model == nullptr || model->model->rhs == nullptr)
    throw Error("Undefined function \"" + in.modelname + "\": it is not a model of this program.");
  check_counts(program, model->name, 1, 2);
  in.model = model->model;
  const ModelRequirements& need = in.model->requirements;
  check_size(m + ".sts", in.States.names.size(), need.states, true, "states", in.modelname);
  check_size(m + ".prm", in.Parameters.names.size(), need.parameters, false, "parameters",
             in.modelname);
  check_size(m + ".ldt", in.Environment.names.size(), need.environment, false,
             "environment values", in.modelname);
  check_size(m + ".out", in.OutputNames.names.size(), need.outputs, false, "outputs",
             in.modelname);

  in.DOINTEGRATION = read_integration_matrix(m + ".int", in.States.names.size());

  const DataReadResult ops = textread_lines(program, f + ".ops", "%d", directory);
  in.ops = std::get<Column>(ops.values.at(0));
  in.ops_lines = ops.record_lines;
  in.ops_file = m + ".ops";
  index_names(in);
  add_settings_warnings(in, in.vals_file, vals.byte_order_mark, in.warnings);
  add_result_name_warnings(in, in.warnings);
  return in;
}

std::string interrupted_message(double t, double tmax) {
  return "interrupted at t = " + number_text(t) + " of " + number_text(tmax) + " hours";
}

Run::Run(RunState& state, const MainInfo& program, RunSettings settings)
    : state_(state), program_(program), settings_(settings) {}

void Run::prepare() { prepare(read_run_inputs(program_)); }

void Run::prepare(RunInputs&& inputs, std::span<const Setting> extra) {
  own_inputs_ = std::make_unique<RunInputs>(std::move(inputs));
  prepare(*own_inputs_, extra);
}

void Run::prepare(const RunInputs& in, std::span<const Setting> extra) {
  inputs_ = &in;
  warnings_.clear();
  RunState& state = state_;
  const std::size_t nS = in.States.names.size();
  const std::size_t nP = in.Parameters.names.size();
  const std::size_t nE = in.Environment.names.size();
  const std::size_t nO = in.OutputNames.names.size();
  const std::string m = in_directory(in.directory, in.modelname);

  state.modelname = in.modelname;
  state.DOINTEGRATION = in.DOINTEGRATION;
  state.OPREQUIRED.assign(nO, 0.0);
  for (std::size_t i = 0; i < in.ops.size(); ++i) {
    const double k = in.ops[i];
    if (!(k >= 1))
      throw Error(in.ops_file + " line " + std::to_string(in.ops_lines.at(i)) +
                  ": expected an output number from 1 to " + std::to_string(nO) + ", found " +
                  number_text(k));
    // Numbers past the output list name nothing that is computed, recorded or written.
    if (k <= static_cast<double>(nO)) state.OPREQUIRED[static_cast<std::size_t>(k) - 1] = 1;
  }

  // Every setting in line order, each at every position of its name, so that the last
  // line naming a value wins and a name listed twice receives the value at both.
  StateValues_.assign(nS, 0.0);
  state.PARAMVALUES.assign(nP, 0.0);
  state.ENVVALUES.assign(nE, 1.0);
  const auto apply = [&](const std::string& name, double value) {
    const RunInputs::Positions* at = in.positions_of(name);
    if (at == nullptr) return;
    for (const std::size_t i : at->states) StateValues_[i] = value;
    for (const std::size_t i : at->parameters) state.PARAMVALUES[i] = value;
    for (const std::size_t i : at->environment) state.ENVVALUES[i] = value;
  };
  for (std::size_t j = 0; j < in.Names.size(); ++j) apply(in.Names[j], in.Values[j]);
  for (const Setting& s : extra) apply(s.name, s.value);
  warnings_ = value_warnings(in, extra, state.ENVVALUES);

  if (nE < 11)
    throw Error(m + ".ldt names " + std::to_string(nE) +
                " environment values; the run length needs values 4, 5 and 11.");
  const double E4 = state.ENVVALUES[3], E5 = state.ENVVALUES[4], E11 = state.ENVVALUES[10];
  tmax_ = (E4 + E5) + E11;
  if (!(std::isfinite(tmax_) && tmax_ > 0))
    throw Error("The run length E(4) + E(5) + E(11) = " + number_text(E4) + " + " +
                number_text(E5) + " + " + number_text(E11) + " = " + number_text(tmax_) +
                " hours is not a positive finite number (" + m +
                ".vals sets these environment values).");

  // Result names become file names: refuse any that would leave the directory,
  // before hours of integration are spent.
  check_result_names(state, in.OutputNames.names, in.OutputNames.lines, m + ".out",
                     in.States.names, in.States.lines, m + ".sts");

  state.OUTPUT.assign(nO, 0.0);
  const double numRows = numRows_for(tmax_);
  const auto rows = static_cast<std::size_t>(std::min(numRows, double(kMaxPreallocatedRows)));
  // Room for numRows rows from the start, filled as steps are recorded: rows past
  // NextRow are never written out, so they need neither zeros nor touched memory.
  state.DATA = RowMatrix(0, nO);
  // Only the required outputs' columns can hold anything but 0: the model writes no
  // other entry of OUTPUT.
  std::vector<std::size_t> required;
  for (std::size_t s = 0; s < nO; ++s)
    if (state.OPREQUIRED[s] != 0) required.push_back(s);
  state.DATA.store_only_columns(std::move(required));
  state.DATA.reserve_rows(rows);
  state.TIMEPOINTS.clear();
  state.TIMEPOINTS.reserve(rows);
  state.LDCYCLE.clear();
  state.LDCYCLE.reserve(rows);
  state.DATATROUGHS.assign(nO, {});
  state.DATAPEAKS.assign(nO, {});
  state.INTEGRATEDD = ColumnMatrix();
  state.INTEGRATEDL = ColumnMatrix();
  state.recorder = RecorderMemory();
  if (!settings_.display) state.display = nullptr;
}

int Run::output(void* ctx, double t, const double* y, std::size_t ny, std::string_view flag) {
  Run& run = *static_cast<Run*>(ctx);
  try {
    writedata(run.state_, t, y, ny, flag);
  } catch (const std::bad_alloc&) {
    // The rows recorded so far are whole (writedata drops a half-recorded one): stop there.
    if (run.stop_ == Stop::kNone) run.stop_ = Stop::kOutOfMemory;
    return 1;
  }
  if (!flag.empty()) return 0;
  if (run.progress_) run.progress_->step(t, run.state_.NextRow);
  const RunSettings& limits = run.settings_;
  if (limits.max_rows != 0 && run.state_.NextRow >= limits.max_rows) {
    run.stop_ = Stop::kRowLimit;
    return 1;
  }
  if (limits.max_seconds > 0 &&
      std::chrono::duration<double>(std::chrono::steady_clock::now() - run.started_).count() >
          limits.max_seconds) {
    run.stop_ = Stop::kTimeLimit;
    return 1;
  }
  if (const std::atomic<int>* flag_set = run.settings_.stop_signal) {
    if (const int signal = flag_set->load(std::memory_order_relaxed); signal != 0) {
      run.stop_ = Stop::kInterrupted;
      run.stop_signal_ = signal;
      return 1;
    }
  }
  return 0;
}

OdeOptions Run::integrator_options() {
  const ModelEntry& model = *inputs_->model;
  OdeOptions options;
  options.OutputFcn = {&Run::output, this};
  options.MaxStep = settings_.MaxStep;
  options.RelTol = settings_.RelTol;
  options.AbsTol = settings_.AbsTol;
  options.Jacobian = model.jacobian;
  options.SolverRhs = model.solver_rhs;
  options.AcceptedPoint = model.accepted_point;
  options.Tuning = tuning_for(settings_.RelTol);
  options.Tuning.keep_states = settings_.keep_states;
  return options;
}

void Run::integrate() {
  stop_ = Stop::kNone;
  stop_signal_ = 0;
  started_ = std::chrono::steady_clock::now();
  const bool display_on_terminal =
      model::displays_output(state_) && ::isatty(::fileno(state_.display)) == 1;
  if (settings_.progress != nullptr && !display_on_terminal)
    progress_ = std::make_unique<ProgressLine>(settings_.progress, tmax_);
  struct ClearProgress {
    std::unique_ptr<ProgressLine>& line;
    ~ClearProgress() { line.reset(); }
  } clear_progress{progress_};
  solution_ = ode15s(inputs_->model->rhs, &state_, {0, tmax_}, StateValues_, integrator_options());
  model::finish_display(state_);
}

void Run::write(ResultSink& sink) {
  WriteToFile(state_, inputs_->OutputNames.names, inputs_->States.names, sink);
}

std::string Run::failure_message() const {
  if (stop_ == Stop::kInterrupted) return interrupted_message(solution_.t_reached, tmax_);
  if (out_of_memory()) return "out of memory after " + std::to_string(state_.NextRow) + " rows";
  if (stop_ == Stop::kRowLimit)
    return "stopped at t = " + number_text(solution_.t_reached) + " of " + number_text(tmax_) +
           " hours: the run reached its limit of " + std::to_string(settings_.max_rows) +
           " recorded rows";
  if (stop_ == Stop::kTimeLimit)
    return "stopped at t = " + number_text(solution_.t_reached) + " of " + number_text(tmax_) +
           " hours: the run passed its limit of " + number_text(settings_.max_seconds) +
           " s of wall time";
  std::string reason = solution_.reason;
  if (!reason.empty() && reason.back() != '.') reason += '.';
  return "The integration stopped at t = " + number_text(solution_.t_reached) + " of " +
         number_text(tmax_) + " hours: " + reason;
}

}  // namespace simdriver
