// WriteToFile and the temporary-and-rename write that every result file goes through.
#include "driver/write_to_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "driver/number_format.h"
#include "platform/error.h"

namespace simdriver {

namespace {

// Formats the recorded results of a run as text and puts each result file in place through a
// temporary file and a rename. WriteToFile builds the text of one file at a time with the append
// helpers and hands it to a ResultSink, whose system calls can be replaced. check_result_names
// goes by the same selection flags and throws at the first name that cannot be used; WriteToFile
// does not repeat that check, so it has to be made beforehand. WriteToFile_entry checks a generic
// call and passes its two lists on.
constexpr std::string_view kFunction = "simdriver/WriteToFile";

// The entries stand in the member order of SystemCalls. The lambdas give open, which is variadic,
// the fixed three-parameter signature that the table needs.
constexpr SystemCalls kPosixCalls = {
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    [](int fd, const void* data, std::size_t count) { return ::write(fd, data, count); },
    [](int fd) { return ::close(fd); },
    [](const char* from, const char* to) { return ::rename(from, to); },
    [](const char* path) { return ::unlink(path); },
};

// For sizes and lists in the run state that disagree with each other, as opposed to a failed
// write.
[[noreturn]] void fail_internal(const std::string& what) {
  throw Error(std::string(kFunction) + ": " + what);
}

// One output over all recorded rows, one value per line.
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

// One state over all columns of the matrix: three columns give three lines.
void append_row(std::string& text, const ColumnMatrix& m, std::size_t r) {
  for (std::size_t c = 0; c < m.cols(); ++c) {
    append_f(text, m.at(r, c));
    text += '\n';
  }
}

// Compares whole names with "." and "..", so "..." and ".x" pass. A slash is refused anywhere in
// the name.
bool is_bad_result_name(const std::string& name) {
  return name.empty() || name == "." || name == ".." ||
         name.find('/') != std::string::npos || name.find('\0') != std::string::npos;
}

// The name as a message shows it: a NUL byte would cut the printed message short.
std::string shown_name(const std::string& name) {
  std::string shown;
  for (char ch : name) {
    if (ch == '\0')
      shown += "\\0";
    else
      shown += ch;
  }
  return shown;
}

// Result file names leave room for the temporary name they are written under first:
// "." + name + ".tmp." + a pid of up to 7 digits must fit in one directory entry.
constexpr std::size_t kMaxResultNameBytes = NAME_MAX - 1 - 5 - 7;

// A name as a message quotes it: NULs shown, long names cut short.
std::string quoted_name(const std::string& name) {
  // A name of 100 bytes is shown as its first 60, followed by ..." (100 bytes).
  constexpr std::size_t kShown = 60;
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on chains of operator+ here.
  std::string quoted = "\"";
  if (name.size() <= kShown) {
    quoted += shown_name(name);
    quoted += '"';
  } else {
    quoted += shown_name(name.substr(0, kShown));
    quoted += "...\" (";
    quoted += std::to_string(name.size());
    quoted += " bytes)";
  }
  return quoted;
}

// Stops the run at the first selected name that cannot make its result files: a name
// that would leave the directory, replace one of the run's input files, or not fit.
void check_names(std::string_view kind, const TextList& names,
                 const std::vector<std::size_t>& lines, const std::string& file,
                 const std::vector<std::string>& result_files_of_name,  // "%s" forms
                 const std::vector<std::string>& input_files, auto&& selected) {
  for (std::size_t s = 0; s < names.size(); ++s) {
    if (!selected(s)) continue;
    const std::string& name = names[s];
    const std::size_t line = s < lines.size() ? lines[s] : s + 1;
    const std::string where = file + " line " + std::to_string(line) + ": the " +
                              std::string(kind) + " name " + quoted_name(name);
    // The bare name is tested, before the forms are filled in: an empty state name would otherwise
    // pass as the file name "IntegratedL".
    if (is_bad_result_name(name))
      throw Error(where +
                  " cannot be a result file name (it must not be empty, \".\" or \"..\", or "
                  "contain \"/\" or a NUL byte)");
    for (const std::string& form : result_files_of_name) {
      // A form must contain "%s", since both substr calls cut around it: "%sPeaks" with the name A
      // gives "APeaks".
      const std::size_t at = form.find("%s");
      const std::string result = form.substr(0, at) + name + form.substr(at + 2);
      for (const std::string& input : input_files)
        if (result == input)
          throw Error(where + " would make the result file \"" + result +
                      "\", which would replace the input file of that name");
      // The limit holds for the whole result name. Where NAME_MAX is 255 it is 242 bytes, so an
      // output name may have 235 bytes, because "Troughs" adds 7.
      if (result.size() > kMaxResultNameBytes)
        throw Error(where + " is too long: its result file " + quoted_name(result) +
                    " must fit in " + std::to_string(kMaxResultNameBytes) + " bytes");
    }
  }
}

const TextList& text_list_argument(const std::vector<Value>& in, std::size_t index,
                                   std::string_view argument) {
  const Value& v = require_argument(in, index, kFunction, argument);
  const TextList* list = std::get_if<TextList>(&v);
  // get_if gives null when the argument holds another type than a list of texts.
  if (list == nullptr)
    throw Error("The function \"" + std::string(kFunction) + "\" needs a list of texts as its argument \"" +
                std::string(argument) + "\".");
  return *list;
}

}  // namespace

// The table lives as long as the program. A ResultSink keeps just the address, so a table passed
// in its place must outlive the sink.
const SystemCalls& posix_calls() { return kPosixCalls; }

// For "A" under process 123 this is ".A.tmp.123". The process number keeps two running processes
// from writing the same temporary.
std::string temporary_result_name(const std::string& name) {
  return "." + name + ".tmp." + std::to_string(::getpid());
}

void ResultSink::write_file(const std::string& name, std::string_view contents) {
  const std::string temp = temporary_result_name(name);
  // The error number comes in as a value because the unlink may change errno before the message is
  // built. remove_temp is true once this call has created the temporary.
  auto fail = [&](int error, bool remove_temp) {
    if (remove_temp) calls_->unlink(temp.c_str());
    throw Error("cannot write result file \"" + shown_name(name) + "\": " + std::strerror(error));
  };
  // A NUL would silently shorten the name the system sees.
  if (name.find('\0') != std::string::npos) fail(EINVAL, false);

  // A leftover from an earlier process that had this pid would make the exclusive open fail.
  calls_->unlink(temp.c_str());
  // O_EXCL makes sure that the file is a new one and not something already there under that name.
  // The mode is 0666 less the umask, so a replaced result does not keep its old permissions.
  const int fd = calls_->open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) fail(errno, false);

  const char* p = contents.data();
  std::size_t left = contents.size();
  // Empty contents skip the loop and still leave an empty file to rename into place.
  while (left > 0) {
    const ssize_t n = calls_->write(fd, p, left);
    // Interrupted before anything was written: the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is saved before close can overwrite it. A write that returns 0 sets no errno and
      // counts as EIO; trying it again could loop forever.
      const int error = n < 0 ? errno : EIO;
      calls_->close(fd);
      fail(error, true);
    }
    // A write may take fewer bytes than asked, so the next one starts where this one ended.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // A delayed write error (a full disk over NFS, say) may surface only here.
  if (calls_->close(fd) != 0) fail(errno, true);
  // The rename replaces an old file of that name in one step. If it fails, for example because a
  // directory has the name, the temporary is removed.
  if (calls_->rename(temp.c_str(), name.c_str()) != 0) fail(errno, true);
}

void WriteToFile(RunState& state, const TextList& FileNames, const TextList& States) {
  ResultSink sink;
  WriteToFile(state, FileNames, States, sink);
}

void WriteToFile(RunState& state, const TextList& FileNames, const TextList& States,
                 ResultSink& sink) {
  // Checked before the cut, because resize with a larger count would add zeros that were never
  // recorded.
  const std::size_t rows = state.NextRow;
  if (rows > state.DATA.rows() || rows > state.TIMEPOINTS.size() || rows > state.LDCYCLE.size())
    fail_internal(std::to_string(rows) + " rows recorded but DATA, TIMEPOINTS and LDCYCLE hold " +
                  std::to_string(state.DATA.rows()) + ", " +
                  std::to_string(state.TIMEPOINTS.size()) + " and " +
                  std::to_string(state.LDCYCLE.size()));
  // The caller's state is changed here, before the first write, and stays cut even if a write
  // fails.
  state.DATA.truncate_rows(rows);
  state.LDCYCLE.resize(rows);
  state.TIMEPOINTS.resize(rows);

  std::string text;
  for (std::size_t s = 0; s < FileNames.size(); ++s) {
    // An output beyond the end of OPREQUIRED counts as not required.
    if (s >= state.OPREQUIRED.size() || state.OPREQUIRED[s] == 0) continue;
    const std::string out = std::to_string(s + 1);
    // Both size checks come before this output's first write, so a mismatch cannot leave it with
    // values but no Peaks or Troughs.
    if (s >= state.DATA.cols()) fail_internal("output " + out + " has no column in DATA");
    if (s >= state.DATAPEAKS.size() || s >= state.DATATROUGHS.size())
      fail_internal("output " + out + " has no peak or trough list");

    text.clear();
    append_column(text, state.DATA, s);
    sink.write_file(FileNames[s], text);

    text.clear();
    append_time_values(text, state.DATAPEAKS[s]);
    // An empty list still creates the file, which also clears out the peaks of an earlier run.
    sink.write_file(FileNames[s] + "Peaks", text);

    text.clear();
    append_time_values(text, state.DATATROUGHS[s]);
    sink.write_file(FileNames[s] + "Troughs", text);
  }

  text.clear();
  for (double t : state.TIMEPOINTS) {
    append_f(text, t);
    text += '\n';
  }
  // An output named Time has been written by now, and this file replaces it.
  sink.write_file("Time", text);

  text.clear();
  for (double light : state.LDCYCLE) {
    // Light values get eight decimals, where the other files have six: 1 becomes 1.00000000.
    append_4_8f(text, light);
    text += '\n';
  }
  sink.write_file("LD", text);

  const RowMatrix& selection = state.DOINTEGRATION;
  for (std::size_t s = 0; s < selection.rows(); ++s) {
    if (s >= selection.cols()) fail_internal("DOINTEGRATION is not square");
    // The diagonal alone selects a state; other entries in its row are ignored.
    if (selection.at(s, s) == 0) continue;
    const std::string st = std::to_string(s + 1);
    if (s >= States.size()) fail_internal("state " + st + " has no name");
    // An empty matrix means no file of that kind, so a selected state gets none, one or both.
    if (!state.INTEGRATEDL.empty()) {
      if (s >= state.INTEGRATEDL.rows()) fail_internal("state " + st + " has no row in INTEGRATEDL");
      text.clear();
      append_row(text, state.INTEGRATEDL, s);
      sink.write_file("IntegratedL" + States[s], text);
    }
    if (!state.INTEGRATEDD.empty()) {
      if (s >= state.INTEGRATEDD.rows()) fail_internal("state " + st + " has no row in INTEGRATEDD");
      text.clear();
      append_row(text, state.INTEGRATEDD, s);
      sink.write_file("IntegratedD" + States[s], text);
    }
  }
}

void check_result_names(const RunState& state, const TextList& OutputNames,
                        const std::vector<std::size_t>& output_lines, const std::string& out_file,
                        const TextList& States, const std::vector<std::size_t>& state_lines,
                        const std::string& sts_file) {
  // With the model name m these are m.sts, m.prm and so on. An output named "m.vals" is refused,
  // since its values would overwrite the settings.
  std::vector<std::string> inputs;
  for (const char* ext : {".sts", ".prm", ".ldt", ".out", ".vals", ".int", ".ops"})
    inputs.push_back(state.modelname + ext);
  check_names("output", OutputNames, output_lines, out_file, {"%s", "%sPeaks", "%sTroughs"},
              inputs, [&](std::size_t s) {
                // Must agree with the test in WriteToFile: a looser one would stop runs over names
                // that are not used, a stricter one would let a bad name reach the write.
                return s < state.OPREQUIRED.size() && state.OPREQUIRED[s] != 0;
              });
  const RowMatrix& selection = state.DOINTEGRATION;
  check_names("state", States, state_lines, sts_file, {"IntegratedL%s", "IntegratedD%s"},
              inputs, [&](std::size_t s) {
    // Stays within both dimensions, so a matrix that is not square raises no error here;
    // WriteToFile reports it.
    return s < selection.rows() && s < selection.cols() && selection.at(s, s) != 0;
  });
}

void WriteToFile_entry(CallContext& ctx, int nout, std::vector<Value>& out,
                       const std::vector<Value>& in) {
  // Refuses more than two inputs or any output. Too few inputs are reported by text_list_argument,
  // which names the missing one.
  check_call_counts(kFunction, 101, 2, 0, nout, static_cast<int>(in.size()));
  const TextList& FileNames = text_list_argument(in, 0, "FileNames");
  const TextList& States = text_list_argument(in, 1, "States");
  WriteToFile(ctx.state, FileNames, States);
  out.clear();
}

}  // namespace simdriver
