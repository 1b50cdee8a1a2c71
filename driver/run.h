// One run of the model as three steps: prepare (the seven inputs into the run's prepared
// inputs, with every start-up check), integrate (the integrator, with the recorder behind
// it) and write (the result files). simdriver() is these three steps on the working
// directory; a batch makes many runs on threads from one set of inputs read once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/progress.h"
#include "environment/environment.h"
#include "inputs/run_inputs.h"
#include "model/run_model.h"
#include "outputs/writedata.h"
#include "platform/integrator.h"
#include "platform/runtime.h"
#include "results/run_record.h"
#include "results/write_to_file.h"
#include "state/model_scratch.h"
#include "state/prepared_inputs.h"
#include "state/recording.h"

namespace simdriver {

// How a run integrates. The program's runs use these values; a batch may change the
// tolerances and the step limit.
struct RunSettings {
  double MaxStep = 1;
  double RelTol = 0.01;
  double AbsTol = 0.001;
  // The OUTPUT display at every evaluation when output 136 is required; a batch turns it off.
  bool display = true;
  // Keep every accepted state, for a caller that asks for simdriver's second result.
  bool keep_states = false;
  // Opt-in, for the program: a flag that its signal handler sets to the number of a signal
  // asking the run to stop. The integration then stops after the step in progress, as a
  // failure (interrupted_by()).
  const std::atomic<int>* stop_signal = nullptr;
  // Opt-in: where to show a progress line (a terminal) once the integration has lasted two
  // seconds; none while the OUTPUT display goes to a terminal too.
  std::FILE* progress = nullptr;
  // Opt-in, for a batch: bounds on one run, 0 for none. Past either the integration stops
  // after the step, as a failure (limit_passed()).
  std::size_t max_rows = 0;
  double max_seconds = 0;  // of wall time
};

// "interrupted at t = X of T hours", the numbers as messages show them.
std::string interrupted_message(double t, double tmax);

// The rows preallocated for a run of tmax hours: fix(tmax * 50 / 24), 50 per day.
double numRows_for(double tmax);

// One run, and the owner of its three parts: the inputs as preparation leaves them, the
// model's scratch, and (through its recorder) the recording. It is the run that the functions
// entered by name belong to, and it answers the recorder's question at each accepted point.
class Run final : public RunContext,
                  public EnvironmentOfRun,
                  public ModelOfRun,
                  public RecorderOfRun,
                  public ResultsOfRun,
                  private PointSource,
                  private OutputFunction {
 public:
  // A run calling `program`'s functions.
  explicit Run(const MainInfo& program, RunSettings settings = {});
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // How it integrates, from the next prepare on.
  void set_settings(const RunSettings& settings) { settings_ = settings; }

  // Reads the seven input files in the working directory and prepares from them.
  void prepare();
  // Prepares the run from `inputs` (kept by reference until write) and then `extra`
  // settings, applied after the .vals file's as if appended to it; the last setting of a
  // name wins. Stops with an Error at the first input the run cannot start from.
  void prepare(const RunInputs& inputs, std::span<const Setting> extra = {});
  // The same from inputs the run then keeps.
  void prepare(RunInputs&& inputs, std::span<const Setting> extra = {});
  // Integrates over [0, tmax] with the recorder behind the integrator. An integration that
  // cannot go on ends the step and is reported by failed(); bad values met on the way
  // (a perturbation index out of range) stop it with an Error.
  void integrate();
  // Writes the result files of what was recorded, with `record` (see record()) in the same
  // commit when given.
  void write(ResultSink& sink, const RunRecord* record = nullptr);
  // The run's record: its inputs as read, the settings as applied (the .vals lines and the
  // extra ones that name something), the tolerances, the step limit, and `program` with this
  // program's version as what made it.
  RunRecord record(std::string_view program) const;

  // What prepare found in the values that the run takes as it stands, besides the
  // inputs' own warnings (inputs().warnings).
  const std::vector<Warning>& warnings() const { return warnings_; }

  // The run's parts, each holding the shared variables by their own names: the inputs as
  // prepared (modelname, PARAMVALUES, ENVVALUES, OPREQUIRED, DOINTEGRATION), fixed from then on;
  const PreparedInputs& prepared_inputs() const override { return prepared_; }
  // what the latest model evaluation left (OUTPUT, FORCE);
  const ModelScratch& scratch() const { return scratch_; }
  // the recording (NextRow, DATA, TIMEPOINTS, LDCYCLE, DATAPEAKS, DATATROUGHS, INTEGRATEDL,
  // INTEGRATEDD), empty before prepare.
  const Recording& recording() const override;
  // The environment values by role, and the parameter values.
  Environment environment() const override;
  std::span<const double> parameter_values() const override { return prepared_.PARAMVALUES; }
  // The model as the run evaluates it and its recorder; an Error before prepare.
  RunModel& run_model() override;
  Recorder& recorder() override;

  const RunSettings& settings() const { return settings_; }
  const RunInputs& inputs() const { return *inputs_; }
  double tmax() const { return tmax_; }
  const std::vector<double>& initial_state() const { return StateValues_; }
  const OdeSolution& solution() const { return solution_; }
  // The accepted times and states, handed over (the run keeps neither afterwards).
  OdeSolution take_solution() { return std::move(solution_); }
  bool failed() const { return solution_.failed; }
  // The signal that stopped the integration (see RunSettings::stop_signal), or 0.
  int interrupted_by() const { return stop_ == Stop::kInterrupted ? stop_signal_ : 0; }
  // Whether the integration stopped at a bound of RunSettings (max_rows, max_seconds).
  bool limit_passed() const { return stop_ == Stop::kRowLimit || stop_ == Stop::kTimeLimit; }
  // Whether the integration stopped for want of memory to record the next step.
  bool out_of_memory() const {
    return stop_ == Stop::kOutOfMemory || solution_.out_of_memory;
  }
  // Why the integration stopped short: "interrupted at t = X of T hours", "out of memory
  // after N rows", or the integrator's reason with the time reached and the run length.
  std::string failure_message() const;
  // The options integrate() hands to the integrator with run_model(), for a caller that
  // measures the integration on its own.
  OdeOptions integrator_options();

 private:
  // The recorder's question: the model at the accepted point (t, y).
  Point at(double t, const double* y, std::size_t ny) override;
  // The integrator's output function: the recorder, with the run's own reasons to stop.
  int output(double t, const double* y, std::size_t ny, std::string_view flag) override;

  const MainInfo& program_;
  RunSettings settings_;
  std::unique_ptr<RunInputs> own_inputs_;
  const RunInputs* inputs_ = nullptr;
  PreparedInputs prepared_;
  ModelScratch scratch_;
  std::unique_ptr<RunModel> model_;
  std::unique_ptr<Recorder> recorder_;
  std::vector<double> StateValues_;
  std::vector<Setting> extra_;  // the settings prepare applied after the .vals file's
  double tmax_ = 0;
  OdeSolution solution_;
  std::vector<Warning> warnings_;

  // Why the run's output function stopped the integration, if it did.
  enum class Stop { kNone, kInterrupted, kOutOfMemory, kRowLimit, kTimeLimit };
  Stop stop_ = Stop::kNone;
  int stop_signal_ = 0;
  std::chrono::steady_clock::time_point started_;
  std::unique_ptr<ProgressLine> progress_;
};

}  // namespace simdriver
