// The run driver: from the seven input files to the result files.
#include "driver/simdriver.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "driver/dataread.h"
#include "driver/run_state.h"
#include "driver/textread.h"
#include "driver/write_to_file.h"
#include "outputs/writedata.h"
#include "platform/error.h"
#include "platform/integrator.h"

namespace simdriver {
namespace {

constexpr double kMaxStep = 1;
constexpr double kRelTol = 0.01;
constexpr double kAbsTol = 0.001;
constexpr double kPointsPerDay = 50;
// Rows preallocated at most; a longer run grows the buffers as rows arrive.
constexpr std::size_t kMaxPreallocatedRows = 100000;

struct NameList {
  TextList names;
  std::vector<std::size_t> lines;
};

NameList read_names(const MainInfo& program, const std::string& file, std::string_view format) {
  DataReadResult r = textread_lines(program, file, format);
  return {std::get<TextList>(r.values.at(0)), std::move(r.record_lines)};
}

void check_size(const std::string& file, std::size_t have, std::size_t need, bool exact,
                const char* what, const std::string& model) {
  if (exact ? have == need : have >= need) return;
  throw Error(file + " names " + std::to_string(have) + " " + what + "; the model " + model +
              " needs " + (exact ? "exactly " : "at least ") + std::to_string(need) + ".");
}

// Every value named by an override line, in line order, so that the last line wins
// and every position holding the name receives it.
void apply_overrides(std::vector<double>& values, const TextList& names,
                     const TextList& Names, const Column& Values) {
  for (std::size_t i = 0; i < names.size(); ++i)
    for (std::size_t j = 0; j < Names.size(); ++j)
      if (Names[j] == names[i]) values[i] = Values[j];
}

}  // namespace

double numRows_for(double tmax) { return std::trunc(tmax * kPointsPerDay / 24); }

SimdriverResult simdriver(CallContext& ctx) {
  ResultSink files;
  return simdriver(ctx, files);
}

SimdriverResult simdriver(CallContext& ctx, ResultSink& sink, bool keep_states) {
  RunState& state = ctx.state;
  const MainInfo& program = ctx.program;

  state.modelname = "tamzel03_b";
  const std::string& m = state.modelname;

  // The input files, in this order, so that the first missing one is reported.
  const NameList States = read_names(program, m + ".sts", "%*d,%[^,]%*[^\\n]");
  const NameList Parameters = read_names(program, m + ".prm", "%*d,%[^,]%*[^\\n]");
  const NameList Environment = read_names(program, m + ".ldt", "%*d,%[^\\n]");
  const NameList OutputNames = read_names(program, m + ".out", "%*d,%[^,]%*[^\\n]");
  DataReadResult vals = textread_lines(program, m + ".vals", "%[^=]%*c%f");
  const TextList Names = std::get<TextList>(vals.values.at(0));
  const Column Values = std::get<Column>(vals.values.at(1));
  const std::size_t nS = States.names.size();
  const std::size_t nP = Parameters.names.size();
  const std::size_t nE = Environment.names.size();
  const std::size_t nO = OutputNames.names.size();

  // The model named by modelname, and the sizes it needs, known before any evaluation.
  const FunctionEntry* model = find_function(program, m);
  if (model == nullptr || model->rhs == nullptr)
    throw Error("Undefined function \"" + m + "\": it is not a model of this program.");
  check_call_counts(model->name, model->line, model->declared_inputs, model->declared_outputs,
                    1, 2);
  if (const ModelRequirements* need = model->requirements) {
    check_size(m + ".sts", nS, need->states, true, "states", m);
    check_size(m + ".prm", nP, need->parameters, false, "parameters", m);
    check_size(m + ".ldt", nE, need->environment, false, "environment values", m);
    check_size(m + ".out", nO, need->outputs, false, "outputs", m);
  }

  state.DOINTEGRATION = read_integration_matrix(m + ".int", nS);

  const DataReadResult ops_read = textread_lines(program, m + ".ops", "%d");
  const Column& ops = std::get<Column>(ops_read.values.at(0));
  state.OPREQUIRED.assign(nO, 0.0);
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const double k = ops[i];
    if (!(k >= 1))
      throw Error(m + ".ops line " + std::to_string(ops_read.record_lines.at(i)) +
                  ": expected an output number from 1 to " + std::to_string(nO) + ", found " +
                  number_text(k));
    // Numbers past the output list name nothing that is computed, recorded or written.
    if (k <= static_cast<double>(nO)) state.OPREQUIRED[static_cast<std::size_t>(k) - 1] = 1;
  }

  std::vector<double> StateValues(nS, 0.0);
  apply_overrides(StateValues, States.names, Names, Values);
  state.PARAMVALUES.assign(nP, 0.0);
  apply_overrides(state.PARAMVALUES, Parameters.names, Names, Values);
  state.ENVVALUES.assign(nE, 1.0);
  apply_overrides(state.ENVVALUES, Environment.names, Names, Values);

  if (nE < 11)
    throw Error(m + ".ldt names " + std::to_string(nE) +
                " environment values; the run length needs values 4, 5 and 11.");
  const double E4 = state.ENVVALUES[3], E5 = state.ENVVALUES[4], E11 = state.ENVVALUES[10];
  const double tmax = (E4 + E5) + E11;
  if (!(std::isfinite(tmax) && tmax > 0))
    throw Error("The run length E(4) + E(5) + E(11) = " + number_text(E4) + " + " +
                number_text(E5) + " + " + number_text(E11) + " = " + number_text(tmax) +
                " hours is not a positive finite number (" + m +
                ".vals sets these environment values).");

  // Result names become file names: refuse any that would leave the directory,
  // before hours of integration are spent.
  check_result_names(state, OutputNames.names, OutputNames.lines, m + ".out", States.names,
                     States.lines, m + ".sts");

  state.OUTPUT.assign(nO, 0.0);
  const double numRows = numRows_for(tmax);
  const std::size_t rows = static_cast<std::size_t>(std::min(numRows, double(kMaxPreallocatedRows)));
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

  OdeOptions options;
  options.OutputFcn = writedata_output_function(state);
  options.MaxStep = kMaxStep;
  options.RelTol = kRelTol;
  options.AbsTol = kAbsTol;
  options.Jacobian = model->jacobian;
  options.SolverRhs = model->solver_rhs;
  options.AcceptedPoint = model->accepted_point;
  options.Tuning.keep_states = keep_states;

  OdeSolution solution = ode15s(model->rhs, state, {0, tmax}, StateValues, options);

  WriteToFile(state, OutputNames.names, States.names, sink);

  if (solution.failed) {
    std::string reason = solution.reason;
    if (!reason.empty() && reason.back() != '.') reason += '.';
    throw Error("The integration stopped at t = " + number_text(solution.t_reached) + " of " +
                number_text(tmax) + " hours: " + reason +
                " The result files hold the steps recorded up to there.");
  }

  return {std::move(solution.time), std::move(solution.results)};
}

void simdriver_entry(CallContext& ctx, int nout, std::vector<Value>& out,
                     const std::vector<Value>& in) {
  check_call_counts("simdriver", 1, 0, 2, nout, static_cast<int>(in.size()));
  ResultSink files;
  // The states of every step are kept only when the caller asks for them.
  SimdriverResult r = simdriver(ctx, files, nout >= 2);
  out.clear();
  if (nout >= 1) out.emplace_back(Column(std::move(r.time)));
  if (nout >= 2) out.emplace_back(Column(std::move(r.results)));
}

}  // namespace simdriver
