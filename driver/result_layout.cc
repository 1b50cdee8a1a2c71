// The result files' names: their forms, and the start-up check of the names that go into them.
#include "driver/result_layout.h"

#include <climits>
#include <span>

#include "driver/text_scan.h"
#include "platform/error.h"

namespace simdriver {
namespace {

bool is_bad_result_name(const std::string& name) {
  return name.empty() || name == "." || name == ".." ||
         name.find('/') != std::string::npos || name.find('\0') != std::string::npos;
}

// Result file names leave room for the temporary name they are written under first:
// "." + name + ".tmp." + a pid of up to 7 digits must fit in one directory entry.
constexpr std::size_t kMaxResultNameBytes = NAME_MAX - 1 - 5 - 7;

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
      for (const std::string& input : input_files)
        if (result == input)
          throw Error(where + " would make the result file \"" + result +
                      "\", which would replace the input file of that name");
      if (result.size() > kMaxResultNameBytes)
        throw Error(where + " is too long: its result file " + quoted_name(result) +
                    " must fit in " + std::to_string(kMaxResultNameBytes) + " bytes");
    }
  }
}

}  // namespace

void check_result_names(const RunState& state, const TextList& OutputNames,
                        const std::vector<std::size_t>& output_lines, const std::string& out_file,
                        const TextList& States, const std::vector<std::size_t>& state_lines,
                        const std::string& sts_file) {
  std::vector<std::string> inputs;
  for (const char* ext : {".sts", ".prm", ".ldt", ".out", ".vals", ".int", ".ops"})
    inputs.push_back(state.modelname + ext);
  check_names("output", OutputNames, output_lines, out_file, kOutputFiles, inputs,
              [&](std::size_t s) { return s < state.OPREQUIRED.size() && state.OPREQUIRED[s] != 0; });
  const RowMatrix& selection = state.DOINTEGRATION;
  check_names("state", States, state_lines, sts_file, kStateFiles, inputs, [&](std::size_t s) {
    return s < selection.rows() && s < selection.cols() && selection.at(s, s) != 0;
  });
}

}  // namespace simdriver
