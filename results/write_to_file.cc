// WriteToFile: the contents of every result file of a run, in the order they are written.
#include "results/write_to_file.h"

#include "results/number_format.h"
#include "results/result_layout.h"
#include "results/run_record.h"
#include "platform/error.h"

namespace simdriver {

namespace {

// Builds the text of each result file from the recording and hands it to a ResultSink, which puts
// the files in place together. write_all checks sizes and composes the files; the WriteToFile that
// takes a sink wraps it, adds the record, and commits or discards. The other overload and
// WriteToFile_entry both lead there.
constexpr std::string_view kFunction = "simdriver/WriteToFile";

[[noreturn]] void fail_internal(const std::string& what) {
  throw Error(std::string(kFunction) + ": " + what);
}

// Takes the row count from the caller, because the matrix may have more rows than were recorded.
void append_column(std::string& text, const RowMatrix& m, std::size_t rows, std::size_t c) {
  for (std::size_t r = 0; r < rows; ++r) {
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

// Lays a matrix row out as a column, one value per line, over all the matrix's columns; the
// recorded row count plays no part here.
void append_row(std::string& text, const ColumnMatrix& m, std::size_t r) {
  for (std::size_t c = 0; c < m.cols(); ++c) {
    append_f(text, m.at(r, c));
    text += '\n';
  }
}

}  // namespace

void WriteToFile(const Recording& recording, const PreparedInputs& inputs,
                 const TextList& FileNames, const TextList& States) {
  // The sink lives for this one call, and no record is passed, so none is written.
  ResultSink sink;
  WriteToFile(recording, inputs, FileNames, States, sink);
}

namespace {

// Hands every result file of the run to `sink`, in the order written.
void write_all(const Recording& recording, const PreparedInputs& inputs, const TextList& FileNames,
               const TextList& States, ResultSink& sink) {
  // NextRow serves as a count: rows 0 to NextRow - 1 are read. Checking it against all three
  // containers first lets the loops below index them without further tests.
  const std::size_t rows = recording.NextRow;
  if (rows > recording.DATA.rows() || rows > recording.TIMEPOINTS.size() || rows > recording.LDCYCLE.size())
    fail_internal(std::to_string(rows) + " rows recorded but DATA, TIMEPOINTS and LDCYCLE hold " +
                  std::to_string(recording.DATA.rows()) + ", " +
                  std::to_string(recording.TIMEPOINTS.size()) + " and " +
                  std::to_string(recording.LDCYCLE.size()));

  std::string text;
  for (std::size_t s = 0; s < FileNames.size(); ++s) {
    // An output beyond the end of OPREQUIRED counts as not required and is skipped, not reported.
    if (s >= inputs.OPREQUIRED.size() || inputs.OPREQUIRED[s] == 0) continue;
    const std::string out = std::to_string(s + 1);
    // Checked only for required outputs, so a skipped one may lack a column or lists. Messages
    // number outputs from 1, hence s + 1.
    if (s >= recording.DATA.cols()) fail_internal("output " + out + " has no column in DATA");
    if (s >= recording.DATAPEAKS.size() || s >= recording.DATATROUGHS.size())
      fail_internal("output " + out + " has no peak or trough list");

    // One string serves every file, so it must be emptied before each, or a file would begin with
    // the contents of the one before.
    text.clear();
    append_column(text, recording.DATA, rows, s);
    sink.write_file(kValuesFile.name(FileNames[s]), text);

    text.clear();
    append_time_values(text, recording.DATAPEAKS[s]);
    sink.write_file(kPeaksFile.name(FileNames[s]), text);

    text.clear();
    append_time_values(text, recording.DATATROUGHS[s]);
    sink.write_file(kTroughsFile.name(FileNames[s]), text);
  }

  text.clear();
  // Runs over the same rows as the value files, so line r of the time file belongs to line r of
  // each of them.
  for (std::size_t r = 0; r < rows; ++r) {
    append_f(text, recording.TIMEPOINTS[r]);
    text += '\n';
  }
  sink.write_file(std::string(kTimeFile), text);

  text.clear();
  for (std::size_t r = 0; r < rows; ++r) {
    append_4_8f(text, recording.LDCYCLE[r]);
    text += '\n';
  }
  sink.write_file(std::string(kLightFile), text);

  const RowMatrix& selection = inputs.DOINTEGRATION;
  for (std::size_t s = 0; s < selection.rows(); ++s) {
    // Only the diagonal selects states, so each row needs a column of its own number: with 3 rows
    // and 2 columns the loop stops at s = 2.
    if (s >= selection.cols()) fail_internal("DOINTEGRATION is not square");
    if (selection.at(s, s) == 0) continue;
    const std::string st = std::to_string(s + 1);
    // Comes after the selection test, so only a selected state needs a name.
    if (s >= States.size()) fail_internal("state " + st + " has no name");
    // An empty matrix means no such file for any state; one that holds values must have a row for
    // each selected state.
    if (!recording.INTEGRATEDL.empty()) {
      if (s >= recording.INTEGRATEDL.rows()) fail_internal("state " + st + " has no row in INTEGRATEDL");
      text.clear();
      append_row(text, recording.INTEGRATEDL, s);
      sink.write_file(kLightIntegralFile.name(States[s]), text);
    }
    if (!recording.INTEGRATEDD.empty()) {
      if (s >= recording.INTEGRATEDD.rows()) fail_internal("state " + st + " has no row in INTEGRATEDD");
      text.clear();
      append_row(text, recording.INTEGRATEDD, s);
      sink.write_file(kDarkIntegralFile.name(States[s]), text);
    }
  }
}

}  // namespace

void WriteToFile(const Recording& recording, const PreparedInputs& inputs,
                 const TextList& FileNames, const TextList& States, ResultSink& sink,
                 std::string_view record) {
  // The record goes to the sink after all the result files and before the commit. An exception
  // from any step, the commit and the size checks included, discards what the sink holds and goes
  // on to the caller unchanged.
  try {
    write_all(recording, inputs, FileNames, States, sink);
    if (!record.empty()) sink.write_file(std::string(kRunRecordName), record);
    sink.commit();
  } catch (...) {
    sink.discard();
    throw;
  }
}

void WriteToFile_entry(CallContext& ctx, int nout, std::vector<Value>& out,
                       const std::vector<Value>& in) {
  // The counts are checked before the arguments are taken by position.
  check_counts(ctx.program, kFunction, nout, static_cast<int>(in.size()));
  const TextList& FileNames = text_list_argument(in, 0, kFunction, "FileNames");
  const TextList& States = text_list_argument(in, 1, kFunction, "States");
  const ResultsOfRun& run = part_of<ResultsOfRun>(ctx);
  WriteToFile(run.recording(), run.prepared_inputs(), FileNames, States);
  out.clear();
}

}  // namespace simdriver
