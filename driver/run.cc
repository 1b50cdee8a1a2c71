// One run: the seven inputs read and prepared, the integration with the
// recorder behind it, and the result files.
#include "driver/run.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <unordered_map>

#include "environment/environment.h"
#include "results/result_layout.h"
#include "results/write_to_file.h"
#include "outputs/writedata.h"
#include "platform/error.h"

namespace simdriver {
namespace {

// Rows preallocated at most; a longer run grows the buffers as rows arrive.
constexpr std::size_t kMaxPreallocatedRows = 100000;
constexpr double kPointsPerDay = 50;

}  // namespace

// The result stays a double, so a very long run is not forced into an integer before prepare caps
// it. A run of 30 hours gives 30 * 50 / 24 = 62.5, cut to 62.
double numRows_for(double tmax) { return std::trunc(tmax * kPointsPerDay / 24); }

std::string interrupted_message(double t, double tmax) {
  return "interrupted at t = " + number_text(t) + " of " + number_text(tmax) + " hours";
}

Run::Run(const MainInfo& program, RunSettings settings)
    : program_(program), settings_(settings) {}

// Before a successful prepare there is no recorder, so callers get one shared empty recording
// instead of an error, unlike recorder().
const Recording& Run::recording() const {
  static const Recording kNothingRecorded;
  return recorder_ ? recorder_->recording() : kNothingRecorded;
}

Environment Run::environment() const {
  return Environment(prepared_.ENVVALUES, prepared_.modelname);
}

RunModel& Run::run_model() {
  if (!model_) throw Error("The run has not been prepared: its model cannot be evaluated.");
  return *model_;
}

Recorder& Run::recorder() {
  if (!recorder_) throw Error("The run has not been prepared: it has nothing to record into.");
  return *recorder_;
}

void Run::prepare() { prepare(read_run_inputs(program_)); }

// The inputs move to the heap first, so that the reference the other overload keeps in inputs_
// stays valid after the caller's object is gone.
void Run::prepare(RunInputs&& inputs, std::span<const Setting> extra) {
  own_inputs_ = std::make_unique<RunInputs>(std::move(inputs));
  prepare(*own_inputs_, extra);
}

void Run::prepare(const RunInputs& in, std::span<const Setting> extra) {
  inputs_ = &in;
  // Copied, because record() reads these settings again after the caller's span may have ended.
  extra_.assign(extra.begin(), extra.end());
  warnings_.clear();
  // Both were built on prepared_, which is rewritten below. If a later check throws, run_model()
  // and recorder() then report an unprepared run instead of serving the previous one.
  recorder_.reset();
  model_.reset();
  // The cast gives null both for a null row and for a row of another type, so one test covers the
  // two.
  const auto* model = dynamic_cast<const ModelRow*>(in.model);
  if (model == nullptr)
    throw Error("Undefined function \"" + in.modelname + "\": it is not a model of this program.");
  PreparedInputs& prepared = prepared_;
  const std::size_t nS = in.States.names.size();
  const std::size_t nP = in.Parameters.names.size();
  const std::size_t nE = in.Environment.names.size();
  const std::size_t nO = in.OutputNames.names.size();

  prepared.modelname = in.modelname;
  prepared.DOINTEGRATION = in.DOINTEGRATION;
  prepared.OPREQUIRED.assign(nO, 0.0);
  for (std::size_t i = 0; i < in.ops.size(); ++i) {
    const double k = in.ops[i];
    // Written as a negation so that NaN is refused too. The upper bound is then compared as a
    // double, so a huge k is never converted to an index. Output 3 sets flag 2.
    if (!(k >= 1))
      throw Error(in.ops_file + " line " + std::to_string(in.ops_lines.at(i)) +
                  ": expected an output number from 1 to " + std::to_string(nO) + ", found " +
                  number_text(k));
    // Numbers past the output list name nothing that is computed, recorded or written.
    if (k <= static_cast<double>(nO)) prepared.OPREQUIRED[static_cast<std::size_t>(k) - 1] = 1;
  }

  // Every setting in line order, each at every position of its name, so that the last
  // line naming a value wins and a name listed twice receives the value at both.
  StateValues_.assign(nS, 0.0);
  prepared.PARAMVALUES.assign(nP, 0.0);
  // A value that no setting names keeps its start value: 0 for states and parameters, but 1 for
  // the environment.
  prepared.ENVVALUES.assign(nE, 1.0);
  // One name may stand in several lists, and then a single setting reaches them all. A name found
  // in none is passed over here without an error.
  const auto apply = [&](const std::string& name, double value) {
    const RunInputs::Positions* at = in.positions_of(name);
    if (at == nullptr) return;
    for (const std::size_t i : at->states) StateValues_[i] = value;
    for (const std::size_t i : at->parameters) prepared.PARAMVALUES[i] = value;
    for (const std::size_t i : at->environment) prepared.ENVVALUES[i] = value;
  };
  // The file's lines go first and the extra ones second, so with light_level 0.4 in the file and
  // 0.3 in extra, the run uses 0.3.
  for (std::size_t j = 0; j < in.Names.size(); ++j) apply(in.Names[j], in.Values[j]);
  for (const Setting& s : extra) apply(s.name, s.value);
  const Environment environment(prepared.ENVVALUES, prepared.modelname);
  warnings_ = value_warnings(in, extra, environment);

  // This check has to come before run_length(), which reads values up to number 11.
  if (nE < Environment::kRunLengthValues)
    throw Error(in.named(".ldt") + " names " + std::to_string(nE) +
                " environment values; the run length needs values 4, 5 and 11.");
  tmax_ = environment.run_length();
  // Tests for NaN and infinity as well as the sign, since tmax_ sizes the recording and ends the
  // integration. If none of the three values is set, each is 1 and the run lasts 3 hours.
  if (!(std::isfinite(tmax_) && tmax_ > 0))
    throw Error("The run length E(4) + E(5) + E(11) = " + number_text(environment.switch_time()) +
                " + " + number_text(environment.constant_light_length()) + " + " +
                number_text(environment.extra_dark_time()) + " = " + number_text(tmax_) +
                " hours is not a positive finite number (" + in.named(".vals") +
                " sets these environment values).");

  // Result names become file names: refuse any that would leave the directory,
  // before hours of integration are spent.
  check_result_names(prepared_, in.OutputNames.names, in.OutputNames.lines, in.named(".out"),
                     in.States.names, in.States.lines, in.named(".sts"));

  // A fresh scratch also restores the default display, which an earlier prepare with display off
  // had set to null.
  scratch_ = ModelScratch();
  scratch_.OUTPUT.assign(nO, 0.0);
  if (!settings_.display) scratch_.display = nullptr;
  model_ = std::make_unique<RunModel>(model->model(), prepared_, scratch_);
  const double numRows = numRows_for(tmax_);
  // The minimum is taken before the conversion, so the cast stays in range. The cap takes effect
  // above 48000 hours, as 48000 * 50 / 24 = 100000.
  const auto rows = static_cast<std::size_t>(std::min(numRows, double(kMaxPreallocatedRows)));
  recorder_ = std::make_unique<Recorder>(prepared_, nO, rows, static_cast<PointSource&>(*this));
}

PointSource::Point Run::at(double t, const double* y, std::size_t ny) {
  // The evaluation must come first: OUTPUT and FORCE are read from scratch_, which holds whatever
  // point the model evaluated last.
  model_->accepted_point(t, y, ny);
  return {scratch_.OUTPUT, scratch_.FORCE};
}

// Returns 1 to stop the integration and 0 to go on. The step is recorded before any limit is
// tested, so the step that ends a run is still in its results.
int Run::output(double t, const double* y, std::size_t ny, std::string_view flag) {
  try {
    recorder_->writedata(t, y, ny, flag);
  } catch (const std::bad_alloc&) {
    // The rows recorded so far are whole (writedata drops a half-recorded one): stop there.
    if (stop_ == Stop::kNone) stop_ = Stop::kOutOfMemory;
    return 1;
  }
  // Calls that carry a flag are not ordinary steps, so they neither move the progress line nor
  // count against the limits.
  if (!flag.empty()) return 0;
  if (progress_) progress_->step(t, recording().NextRow);
  // With max_rows at 500, the step that brings NextRow to 500 is kept and ends the run.
  if (settings_.max_rows != 0 && recording().NextRow >= settings_.max_rows) {
    stop_ = Stop::kRowLimit;
    return 1;
  }
  if (settings_.max_seconds > 0 &&
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count() >
          settings_.max_seconds) {
    stop_ = Stop::kTimeLimit;
    return 1;
  }
  if (const std::atomic<int>* flag_set = settings_.stop_signal) {
    // Relaxed order is enough, because the number itself is all that passes through the flag.
    if (const int signal = flag_set->load(std::memory_order_relaxed); signal != 0) {
      stop_ = Stop::kInterrupted;
      stop_signal_ = signal;
      return 1;
    }
  }
  return 0;
}

OdeOptions Run::integrator_options() {
  OdeOptions options;
  options.OutputFcn = static_cast<OutputFunction*>(this);
  options.MaxStep = settings_.MaxStep;
  options.RelTol = settings_.RelTol;
  options.AbsTol = settings_.AbsTol;
  options.Tuning = tuning_for(settings_.RelTol);
  // Set after tuning_for, whose result replaces the whole Tuning.
  options.Tuning.keep_states = settings_.keep_states;
  return options;
}

void Run::integrate() {
  // Clears the reason left by an earlier integration, which failure_message() would otherwise
  // report again.
  stop_ = Stop::kNone;
  stop_signal_ = 0;
  started_ = std::chrono::steady_clock::now();
  RunModel& model = run_model();
  const bool display_on_terminal =
      model.displays_output() && ::isatty(::fileno(scratch_.display)) == 1;
  if (settings_.progress != nullptr && !display_on_terminal)
    progress_ = std::make_unique<ProgressLine>(settings_.progress, tmax_);
  // Removes the progress line on every way out, including an Error thrown from inside ode15s.
  struct ClearProgress {
    std::unique_ptr<ProgressLine>& line;
    ~ClearProgress() { line.reset(); }
  } clear_progress{progress_};
  solution_ = ode15s(model, {0, tmax_}, StateValues_, integrator_options());
  model.finish_display();
}

// Does not ask whether the run failed: a run stopped early writes the rows it has. Needs a prepare
// first, since inputs_ is null until then.
void Run::write(ResultSink& sink, const RunRecord* record) {
  WriteToFile(recording(), prepared_, inputs_->OutputNames.names, inputs_->States.names, sink,
              record != nullptr ? record_text(*record) : std::string());
}

RunRecord Run::record(std::string_view program) const {
  const RunInputs& in = inputs();
  RunRecord r;
  r.program = std::string(program) + " " + SIMDRIVER_VERSION;
  r.model = prepared_.modelname;
  r.inputs = in.read_files;
  r.RelTol = settings_.RelTol;
  r.AbsTol = settings_.AbsTol;
  r.MaxStep = settings_.MaxStep;
  r.run_length = tmax_;
  for (std::size_t k = 0; k < prepared_.ENVVALUES.size(); ++k)
    r.environment.emplace_back(in.Environment.names.at(k), prepared_.ENVVALUES[k]);
  // Each name once, where it was first set, with the value the last setting gave it.
  std::unordered_map<std::string, std::size_t> at;
  // Settings light_level 0.4, trPo 30, light_level 0.3 become two entries: light_level 0.3, then
  // trPo 30. Names that match nothing are left out, as when they were applied.
  const auto set = [&](const std::string& name, double value) {
    if (in.positions_of(name) == nullptr) return;
    const auto [it, added] = at.try_emplace(name, r.settings.size());
    if (added) {
      r.settings.emplace_back(name, value);
    } else {
      r.settings[it->second].second = value;
    }
  };
  for (std::size_t j = 0; j < in.Names.size(); ++j) set(in.Names[j], in.Values[j]);
  for (const Setting& s : extra_) set(s.name, s.value);
  // The record counts outputs and states from 1, so flag 135 is listed as output 136.
  for (std::size_t s = 0; s < prepared_.OPREQUIRED.size(); ++s)
    if (prepared_.OPREQUIRED[s] != 0) r.outputs.emplace_back(s + 1, in.OutputNames.names.at(s));
  const RowMatrix& selection = prepared_.DOINTEGRATION;
  // The diagonal alone decides whether a state is listed; entries elsewhere in its row do not
  // matter.
  for (std::size_t s = 0; s < selection.rows() && s < selection.cols(); ++s)
    if (selection.at(s, s) != 0 && s < in.States.names.size())
      r.integrated.emplace_back(s + 1, in.States.names[s]);
  return r;
}

// The run's own reasons come first, because the integrator's reason would not say which limit or
// signal made the output function stop it.
std::string Run::failure_message() const {
  if (stop_ == Stop::kInterrupted) return interrupted_message(solution_.t_reached, tmax_);
  if (out_of_memory()) return "out of memory after " + std::to_string(recording().NextRow) + " rows";
  if (stop_ == Stop::kRowLimit)
    return "stopped at t = " + number_text(solution_.t_reached) + " of " + number_text(tmax_) +
           " hours: the run reached its limit of " + std::to_string(settings_.max_rows) +
           " recorded rows";
  if (stop_ == Stop::kTimeLimit)
    return "stopped at t = " + number_text(solution_.t_reached) + " of " + number_text(tmax_) +
           " hours: the run passed its limit of " + number_text(settings_.max_seconds) +
           " s of wall time";
  // Ends the integrator's reason with exactly one added full stop if it lacks one; an empty reason
  // stays empty.
  std::string reason = solution_.reason;
  if (!reason.empty() && reason.back() != '.') reason += '.';
  return "The integration stopped at t = " + number_text(solution_.t_reached) + " of " +
         number_text(tmax_) + " hours: " + reason;
}

}  // namespace simdriver
