// WriteToFile: the contents of every result file of a run, in the order they are written.
#include "results/write_to_file.h"

#include "results/number_format.h"
#include "results/result_layout.h"
#include "platform/error.h"

namespace simdriver {

namespace {

constexpr std::string_view kFunction = "simdriver/WriteToFile";

[[noreturn]] void fail_internal(const std::string& what) {
  throw Error(std::string(kFunction) + ": " + what);
}

void append_column(std::string& text, const RowMatrix& m, std::size_t c) {
  for (std::size_t r = 0; r < m.rows(); ++r) {
    append_f(text, m.at(r, c));
    text += '\n';
  }
}

void append_time_values(std::string& text, const TimeValueList& list) {
  for (const TimeValue& tv : list) {
    append_f(text, tv[0]);
    text += ' ';
    append_f(text, tv[1]);
    text += '\n';
  }
}

void append_row(std::string& text, const ColumnMatrix& m, std::size_t r) {
  for (std::size_t c = 0; c < m.cols(); ++c) {
    append_f(text, m.at(r, c));
    text += '\n';
  }
}

}  // namespace

void WriteToFile(RunState& state, const TextList& FileNames, const TextList& States) {
  ResultSink sink;
  WriteToFile(state, FileNames, States, sink);
}

namespace {

// Hands every result file of the run to `sink`, in the order written.
void write_all(RunState& state, const TextList& FileNames, const TextList& States,
               ResultSink& sink) {
  const std::size_t rows = state.NextRow;
  if (rows > state.DATA.rows() || rows > state.TIMEPOINTS.size() || rows > state.LDCYCLE.size())
    fail_internal(std::to_string(rows) + " rows recorded but DATA, TIMEPOINTS and LDCYCLE hold " +
                  std::to_string(state.DATA.rows()) + ", " +
                  std::to_string(state.TIMEPOINTS.size()) + " and " +
                  std::to_string(state.LDCYCLE.size()));
  state.DATA.truncate_rows(rows);
  state.LDCYCLE.resize(rows);
  state.TIMEPOINTS.resize(rows);

  std::string text;
  for (std::size_t s = 0; s < FileNames.size(); ++s) {
    if (s >= state.OPREQUIRED.size() || state.OPREQUIRED[s] == 0) continue;
    const std::string out = std::to_string(s + 1);
    if (s >= state.DATA.cols()) fail_internal("output " + out + " has no column in DATA");
    if (s >= state.DATAPEAKS.size() || s >= state.DATATROUGHS.size())
      fail_internal("output " + out + " has no peak or trough list");

    text.clear();
    append_column(text, state.DATA, s);
    sink.write_file(kValuesFile.name(FileNames[s]), text);

    text.clear();
    append_time_values(text, state.DATAPEAKS[s]);
    sink.write_file(kPeaksFile.name(FileNames[s]), text);

    text.clear();
    append_time_values(text, state.DATATROUGHS[s]);
    sink.write_file(kTroughsFile.name(FileNames[s]), text);
  }

  text.clear();
  for (double t : state.TIMEPOINTS) {
    append_f(text, t);
    text += '\n';
  }
  sink.write_file(std::string(kTimeFile), text);

  text.clear();
  for (double light : state.LDCYCLE) {
    append_4_8f(text, light);
    text += '\n';
  }
  sink.write_file(std::string(kLightFile), text);

  const RowMatrix& selection = state.DOINTEGRATION;
  for (std::size_t s = 0; s < selection.rows(); ++s) {
    if (s >= selection.cols()) fail_internal("DOINTEGRATION is not square");
    if (selection.at(s, s) == 0) continue;
    const std::string st = std::to_string(s + 1);
    if (s >= States.size()) fail_internal("state " + st + " has no name");
    if (!state.INTEGRATEDL.empty()) {
      if (s >= state.INTEGRATEDL.rows()) fail_internal("state " + st + " has no row in INTEGRATEDL");
      text.clear();
      append_row(text, state.INTEGRATEDL, s);
      sink.write_file(kLightIntegralFile.name(States[s]), text);
    }
    if (!state.INTEGRATEDD.empty()) {
      if (s >= state.INTEGRATEDD.rows()) fail_internal("state " + st + " has no row in INTEGRATEDD");
      text.clear();
      append_row(text, state.INTEGRATEDD, s);
      sink.write_file(kDarkIntegralFile.name(States[s]), text);
    }
  }
}

}  // namespace

void WriteToFile(RunState& state, const TextList& FileNames, const TextList& States,
                 ResultSink& sink) {
  try {
    write_all(state, FileNames, States, sink);
    sink.commit();
  } catch (...) {
    sink.discard();
    throw;
  }
}

void WriteToFile_entry(CallContext& ctx, int nout, std::vector<Value>& out,
                       const std::vector<Value>& in) {
  check_counts(ctx.program, kFunction, nout, static_cast<int>(in.size()));
  const TextList& FileNames = text_list_argument(in, 0, kFunction, "FileNames");
  const TextList& States = text_list_argument(in, 1, kFunction, "States");
  WriteToFile(run_of<RunState>(ctx), FileNames, States);
  out.clear();
}

}  // namespace simdriver
