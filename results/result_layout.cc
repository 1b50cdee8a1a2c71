// The result files' names: their forms, and the start-up check of the names that go into them.
#include "results/result_layout.h"

#include <climits>
#include <span>

#include "results/atomic_write.h"
#include "results/run_record.h"
#include "platform/quoting.h"
#include "platform/error.h"

namespace simdriver {
namespace {

bool is_bad_result_name(const std::string& name) {
  return name.empty() || name == "." || name == ".." ||
         name.find('/') != std::string::npos || name.find('\0') != std::string::npos;
}

constexpr std::size_t kMaxResultNameBytes = NAME_MAX;

bool is_required(const PreparedInputs& inputs, std::size_t s) {
  return s < inputs.OPREQUIRED.size() && inputs.OPREQUIRED[s] != 0;
}

bool is_selected(const PreparedInputs& inputs, std::size_t s) {
  const RowMatrix& selection = inputs.DOINTEGRATION;
  return s < selection.rows() && s < selection.cols() && selection.at(s, s) != 0;
}

std::vector<std::string> input_file_names(const PreparedInputs& inputs) {
  std::vector<std::string> names;
  for (const char* ext : {".sts", ".prm", ".ldt", ".out", ".vals", ".int", ".ops"})
    names.push_back(inputs.modelname + ext);
  return names;
}

bool is_input_file_name(const std::vector<std::string>& inputs, const std::string& name) {
  for (const std::string& input : inputs)
    if (name == input) return true;
  return false;
}

// A name as a message quotes it: bytes that are not printable escaped, long names cut short.
std::string quoted_name(const std::string& name) {
  constexpr std::size_t kShown = 60;
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on chains of operator+ here.
  std::string quoted = "\"";
  if (name.size() <= kShown) {
    quoted += escaped(name);
    quoted += '"';
  } else {
    quoted += escaped(name.substr(0, kShown));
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
                 std::span<const ResultForm> forms, const std::vector<std::string>& input_files, auto&& selected) {
  for (std::size_t s = 0; s < names.size(); ++s) {
    if (!selected(s)) continue;
    const std::string& name = names[s];
    const std::size_t line = s < lines.size() ? lines[s] : s + 1;
    const std::string where = file + " line " + std::to_string(line) + ": the " +
                              std::string(kind) + " name " + quoted_name(name);
    if (is_bad_result_name(name))
      throw Error(where +
                  " cannot be a result file name (it must not be empty, \".\" or \"..\", or "
                  "contain \"/\" or a NUL byte)");
    for (const ResultForm& form : forms) {
      const std::string result = form.name(name);
      if (is_input_file_name(input_files, result))
        throw Error(where + " would make the result file \"" + result +
                    "\", which would replace the input file of that name");
      if (result == kRunRecordName)
        throw Error(where + " would make the result file \"" + result +
                    "\", which would replace the run's record of that name");
      if (is_temporary_name(result))
        throw Error(where + " would make the result file " + quoted_name(result) +
                    ", which a later run would take for a leftover temporary file (\"" +
                    std::string(kTemporaryPrefix) + "...\") and remove");
      if (result.size() > kMaxResultNameBytes)
        throw Error(where + " is too long: its result file " + quoted_name(result) +
                    " must fit in " + std::to_string(kMaxResultNameBytes) + " bytes");
    }
  }
}

}  // namespace

void check_result_names(const PreparedInputs& prepared, const TextList& OutputNames,
                        const std::vector<std::size_t>& output_lines, const std::string& out_file,
                        const TextList& States, const std::vector<std::size_t>& state_lines,
                        const std::string& sts_file) {
  const std::vector<std::string> inputs = input_file_names(prepared);
  check_names("output", OutputNames, output_lines, out_file, kOutputFiles, inputs,
              [&](std::size_t s) { return is_required(prepared, s); });
  check_names("state", States, state_lines, sts_file, kStateFiles, inputs,
              [&](std::size_t s) { return is_selected(prepared, s); });
}

std::vector<ResultName> result_names(const PreparedInputs& prepared, const TextList& OutputNames,
                                     const TextList& States) {
  const std::vector<std::string> inputs = input_file_names(prepared);
  std::vector<ResultName> names;
  // The names of outputs and states that are not chosen were never checked: leave out what
  // could not be one of this run's result files.
  auto add = [&](std::span<const ResultForm> forms, const std::string& of, bool chosen) {
    if (!chosen && is_bad_result_name(of)) return;
    for (const ResultForm& form : forms) {
      std::string name = form.name(of);
      if (!chosen && (is_input_file_name(inputs, name) || is_temporary_name(name) ||
                      name == kRunRecordName ||
                      name.size() > kMaxResultNameBytes))
        continue;
      names.push_back({std::move(name), chosen});
    }
  };
  for (std::size_t s = 0; s < OutputNames.size(); ++s)
    add(kOutputFiles, OutputNames[s], is_required(prepared, s));
  names.push_back({std::string(kTimeFile), true});
  names.push_back({std::string(kLightFile), true});
  for (std::size_t s = 0; s < States.size(); ++s) add(kStateFiles, States[s], is_selected(prepared, s));
  return names;
}

}  // namespace simdriver
