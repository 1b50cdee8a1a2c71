// Reading the seven input files of a run, in the program's order, with every check that
// needs no other input.
#include "inputs/run_inputs.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

#include "inputs/dataread.h"
#include "inputs/message_hints.h"
#include "inputs/selection_read.h"
#include "inputs/textread.h"
#include "platform/error.h"
#include "platform/quoting.h"

namespace simdriver {
namespace {

constexpr const char* kModelName = "tamzel03_b";

std::string in_directory(const std::string& directory, const std::string& file) {
  return directory.empty() ? file : directory + "/" + file;
}

// Where the reading takes a file's bytes from: `name` as the run finds it, in the run directory
// or (`searched`) the search directory.
using FileSource = std::function<InputText(const std::string& name, bool searched)>;

// Each file as read: its text kept in `in.texts` (to make the same inputs again elsewhere) and
// its digest, and where it came from, noted for the run's record.
const InputText& take(const FileSource& source, const std::string& file, bool searched, RunInputs& in) {
  const InputText& text = in.texts.emplace_back(source(file, searched));
  const bool in_run_directory = text.path == in_directory(in.directory, file);
  in.read_files.push_back({file, sha256_hex(text.contents), text.contents.size(),
                           in_run_directory ? "" : std::filesystem::path(text.path).lexically_normal().string()});
  return text;
}

// A name file read from `source`.
NameList read_names(const FileSource& source, const std::string& file, std::string_view format,
                    RunInputs& in) {
  const InputText& text = take(source, file, true, in);
  DataReadResult r = dataread_contents(text.contents, text.path, format);
  return {std::get<TextList>(r.values.at(0)), std::move(r.record_lines), text.path};
}

void check_size(const std::string& file, std::size_t have, std::size_t need, bool exact,
                const char* what, const std::string& model) {
  if (exact ? have == need : have >= need) return;
  throw InputError(file + " names " + std::to_string(have) + " " + what + "; the model " + model +
                       " needs " + (exact ? "exactly " : "at least ") + std::to_string(need) + ".",
                   file);
}

}  // namespace

std::string RunInputs::named(std::string_view extension) const {
  return in_directory(directory, modelname + std::string(extension));
}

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

namespace {

void read_name_lists(const std::string& directory, const FileSource& source, RunInputs& in) {
  in.modelname = kModelName;
  in.directory = directory;
  const std::string& f = in.modelname;
  in.States = read_names(source, f + ".sts", "%*d,%[^,]%*[^\\n]", in);
  in.Parameters = read_names(source, f + ".prm", "%*d,%[^,]%*[^\\n]", in);
  in.Environment = read_names(source, f + ".ldt", "%*d,%[^\\n]", in);
  in.OutputNames = read_names(source, f + ".out", "%*d,%[^,]%*[^\\n]", in);
}

// The model named by modelname, and the sizes it needs, known before any evaluation.
void check_model(const MainInfo& program, RunInputs& in) {
  const std::string m = in_directory(in.directory, in.modelname);
  const FunctionEntry* model = find_function(program, in.modelname);
  if (model == nullptr || model->model == nullptr)
    throw Error("Undefined function \"" + in.modelname + "\": it is not a model of this program.");
  check_counts(program, model->name, 1, 2);
  in.model = model->model;
  const ModelRequirements need = in.model->requirements();
  check_size(m + ".sts", in.States.names.size(), need.states, true, "states", in.modelname);
  check_size(m + ".prm", in.Parameters.names.size(), need.parameters, false, "parameters",
             in.modelname);
  check_size(m + ".ldt", in.Environment.names.size(), need.environment, false,
             "environment values", in.modelname);
  check_size(m + ".out", in.OutputNames.names.size(), need.outputs, false, "outputs",
             in.modelname);
}

RunInputs read_with(const MainInfo& program, const std::string& directory, const FileSource& source) {
  RunInputs in;
  // The input files, in this order, so that the first missing one is reported.
  read_name_lists(directory, source, in);
  const std::string& f = in.modelname;
  const std::string m = in_directory(directory, in.modelname);
  DataReadResult vals;
  try {
    const InputText& text = take(source, f + ".vals", true, in);
    vals = dataread_contents(text.contents, text.path, "%[^=]%*c%f");
  } catch (const RecordError& e) {
    throw InputError(settings_message(e, in.Environment.names, in.Parameters.names), e.file(), e.line());
  }
  in.Names = std::get<TextList>(vals.values.at(0));
  in.Values = std::get<Column>(vals.values.at(1));
  in.value_lines = std::move(vals.record_lines);
  in.vals_file = vals.file;

  check_model(program, in);

  // Always the run directory's own: the selection has no shipped default.
  const InputText& selection = take(source, f + ".int", false, in);
  in.DOINTEGRATION =
      read_integration_matrix_contents(selection.contents, selection.path, in.States.names.size());

  const InputText& ops_text = take(source, f + ".ops", true, in);
  const DataReadResult ops = dataread_contents(ops_text.contents, ops_text.path, "%d");
  in.ops = std::get<Column>(ops.values.at(0));
  in.ops_lines = ops.record_lines;
  in.ops_file = m + ".ops";
  index_names(in);
  add_settings_warnings(in, in.vals_file, vals.byte_order_mark, in.warnings);
  add_result_name_warnings(in, in.warnings);
  return in;
}

}  // namespace

namespace {

// The files as a run finds them: in the run directory, or (`searched`) the search directory.
FileSource files_of(const MainInfo& program, const std::string& directory) {
  return [&program, directory](const std::string& name, bool searched) {
    InputText text{name, searched ? locate_input_file(program, name, directory)
                                  : in_directory(directory, name), ""};
    text.contents = read_file_contents(text.path);
    return text;
  };
}

}  // namespace

RunInputs read_run_inputs(const MainInfo& program, const std::string& directory) {
  return read_with(program, directory, files_of(program, directory));
}

RunInputs read_name_files(const MainInfo& program, const std::string& directory) {
  RunInputs in;
  read_name_lists(directory, files_of(program, directory), in);
  check_model(program, in);
  index_names(in);
  return in;
}

RunInputs run_inputs_from_texts(const MainInfo& program, const std::vector<InputText>& texts,
                                const std::string& directory) {
  return read_with(program, directory, [&](const std::string& name, bool searched) {
    for (const InputText& text : texts)
      if (text.name == name) return text;
    const std::string given = in_directory(directory, name);
    if (!searched) throw InputError(given + ": cannot open: " + std::strerror(ENOENT), given);
    const std::optional<std::string> path = in_search_directories(program, name);
    if (!path)
      throw InputError("File not found.\n" + not_found_hint(name, directory, program.search_directories),
                       given);
    return InputText{name, *path, read_file_contents(*path)};
  });
}

RunInputs with_settings(RunInputs inputs, std::span<const Setting> settings) {
  for (const Setting& s : settings) {
    inputs.Names.push_back(s.name);
    inputs.Values.push_back(s.value);
    inputs.value_lines.push_back(0);
  }
  return inputs;
}

std::string unknown_name_message(const RunInputs& inputs, const std::string& name) {
  const RunInputs::Positions* at = inputs.positions_of(name);
  if (at != nullptr && (!at->states.empty() || !at->parameters.empty() || !at->environment.empty()))
    return "";
  std::vector<std::string> known;
  for (const NameList* list : {&inputs.States, &inputs.Parameters, &inputs.Environment})
    known.insert(known.end(), list->names.begin(), list->names.end());
  std::string why = simdriver::quoted(name) + " names no state, parameter or environment value of the model";
  if (const std::optional<std::string> meant = closest_name(name, known))
    why += " (did you mean " + simdriver::quoted(*meant) + "?)";
  return why;
}

}  // namespace simdriver
