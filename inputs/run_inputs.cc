// Reading the seven input files of a run, in the program's order, with every check that
// needs no other input.
#include "inputs/run_inputs.h"

#include <filesystem>

#include "inputs/dataread.h"
#include "inputs/message_hints.h"
#include "inputs/selection_read.h"
#include "inputs/textread.h"
#include "platform/error.h"

namespace simdriver {
namespace {

// Turns a run directory's seven input files into one RunInputs. read_run_inputs reads the four
// name lists, then the settings, then checks the list sizes against the model, so the selection is
// parsed with a state count already known to fit. The files' bytes pass through read_recorded,
// which makes read_files grow in reading order. index_names has to run once the name lists are
// final; read_name_files stops there and leaves the settings, selection and outputs empty.
constexpr const char* kModelName = "tamzel03_b";

// An empty directory gives the bare file name; joining it with "/" would name a file at the root
// instead.
std::string in_directory(const std::string& directory, const std::string& file) {
  return directory.empty() ? file : directory + "/" + file;
}

// The bytes of an input file at `path`, its name and where it came from noted for the record.
std::string read_recorded(const std::string& path, const std::string& file, bool in_run_directory,
                          RunInputs& in) {
  std::string bytes = read_file_contents(path);
  // Empty stands for the run directory. Any other path is folded as text alone, without asking the
  // file system: "/a/../b/x.sts" is noted as "/b/x.sts".
  const std::string from = in_run_directory ? "" : std::filesystem::path(path).lexically_normal().string();
  // The digest is taken from the same bytes that are parsed, so the record still describes this
  // run if the file changes afterwards.
  in.read_files.push_back({file, sha256_hex(bytes), bytes.size(), from});
  return bytes;
}

// `file` located as textread locates it, read and parsed with `format`.
DataReadResult read_located(const MainInfo& program, const std::string& file, std::string_view format,
                            const std::string& directory, RunInputs& in) {
  const std::string path = locate_input_file(program, file, directory);
  // locate_input_file hands back the joined path unchanged for a file in the run directory, so
  // comparing the strings tells it from a search directory's file.
  const std::string bytes =
      read_recorded(path, file, path == in_directory(directory, file), in);
  return dataread_contents(bytes, path, format);
}

NameList read_names(const MainInfo& program, const std::string& file, std::string_view format,
                    const std::string& directory, RunInputs& in) {
  DataReadResult r = read_located(program, file, format, directory, in);
  return {std::get<TextList>(r.values.at(0)), std::move(r.record_lines), std::move(r.file)};
}

void check_size(const std::string& file, std::size_t have, std::size_t need, bool exact,
                const char* what, const std::string& model) {
  if (exact ? have == need : have >= need) return;
  throw Error(file + " names " + std::to_string(have) + " " + what + "; the model " + model +
              " needs " + (exact ? "exactly " : "at least ") + std::to_string(need) + ".");
}

}  // namespace

std::string RunInputs::named(std::string_view extension) const {
  return in_directory(directory, modelname + std::string(extension));
}

// The pointer leads into positions, so it must not be kept across a call of index_names, which
// clears the map. A name found in none of the three lists gives nullptr.
const RunInputs::Positions* RunInputs::positions_of(const std::string& name) const {
  const auto it = positions.find(name);
  return it == positions.end() ? nullptr : &it->second;
}

// Clearing first lets a second call rebuild the index instead of doubling it. Positions count from
// 0 and duplicates are all kept: a state name at places 0 and 2 gets states {0, 2}. Output names
// are not indexed.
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

void read_name_lists(const MainInfo& program, const std::string& directory, RunInputs& in) {
  in.modelname = kModelName;
  in.directory = directory;
  const std::string& f = in.modelname;
  in.States = read_names(program, f + ".sts", "%*d,%[^,]%*[^\\n]", directory, in);
  in.Parameters = read_names(program, f + ".prm", "%*d,%[^,]%*[^\\n]", directory, in);
  // This format keeps the whole rest of the line, so a comma here belongs to the name; in the
  // other three lists the name ends at the comma.
  in.Environment = read_names(program, f + ".ldt", "%*d,%[^\\n]", directory, in);
  in.OutputNames = read_names(program, f + ".out", "%*d,%[^,]%*[^\\n]", directory, in);
}

// The model named by modelname, and the sizes it needs, known before any evaluation.
void check_model(const MainInfo& program, RunInputs& in) {
  const std::string m = in_directory(in.directory, in.modelname);
  const FunctionEntry* model = find_function(program, in.modelname);
  // A function table row can exist without being a model, as textread's sets only a name and an
  // entry, so both pointers are tested.
  if (model == nullptr || model->model == nullptr)
    throw Error("Undefined function \"" + in.modelname + "\": it is not a model of this program.");
  check_counts(program, model->name, 1, 2);
  in.model = model->model;
  const ModelRequirements need = in.model->requirements();
  // Only the states must match exactly. The other lists may be longer than the model needs: 5
  // parameter names against a need of 3 pass, while 5 states against 3 stop the run.
  check_size(m + ".sts", in.States.names.size(), need.states, true, "states", in.modelname);
  check_size(m + ".prm", in.Parameters.names.size(), need.parameters, false, "parameters",
             in.modelname);
  check_size(m + ".ldt", in.Environment.names.size(), need.environment, false,
             "environment values", in.modelname);
  check_size(m + ".out", in.OutputNames.names.size(), need.outputs, false, "outputs",
             in.modelname);
}

}  // namespace

RunInputs read_name_files(const MainInfo& program, const std::string& directory) {
  RunInputs in;
  read_name_lists(program, directory, in);
  check_model(program, in);
  index_names(in);
  return in;
}

RunInputs read_run_inputs(const MainInfo& program, const std::string& directory) {
  RunInputs in;
  // The input files, in this order, so that the first missing one is reported.
  read_name_lists(program, directory, in);
  const std::string& f = in.modelname;
  const std::string m = in_directory(directory, in.modelname);
  DataReadResult vals;
  // Only a line that breaks the format is reworded here, and that needs the environment and
  // parameter names read above. Other errors, such as a missing file, pass through as they are.
  try {
    vals = read_located(program, f + ".vals", "%[^=]%*c%f", directory, in);
  } catch (const RecordError& e) {
    throw Error(settings_message(e, in.Environment.names, in.Parameters.names));
  }
  in.Names = std::get<TextList>(vals.values.at(0));
  in.Values = std::get<Column>(vals.values.at(1));
  in.value_lines = std::move(vals.record_lines);
  in.vals_file = vals.file;

  // Checked after the settings, so a malformed .vals line is reported ahead of a wrong list size.
  check_model(program, in);

  // Always the run directory's own: the selection has no shipped default.
  in.DOINTEGRATION = read_integration_matrix_contents(read_recorded(m + ".int", f + ".int", true, in),
                                                      m + ".int", in.States.names.size());

  const DataReadResult ops = read_located(program, f + ".ops", "%d", directory, in);
  in.ops = std::get<Column>(ops.values.at(0));
  in.ops_lines = ops.record_lines;
  in.ops_file = m + ".ops";
  index_names(in);
  add_settings_warnings(in, in.vals_file, vals.byte_order_mark, in.warnings);
  add_result_name_warnings(in, in.warnings);
  return in;
}

}  // namespace simdriver
