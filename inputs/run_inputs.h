// The seven input files of a run as read and checked on their own: the name lists with the
// lines they came from, the settings, the integration selection, the required outputs and
// the model they name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "inputs/warnings.h"
#include "platform/runtime.h"
#include "results/run_record.h"
#include "state/matrices.h"

namespace simdriver {

// The names of a name file, each with the line it was read from.
struct NameList {
  TextList names;
  std::vector<std::size_t> lines;
  std::string file;  // where it was read from, as messages name it
};

// One name=value setting, applied as a line of the .vals file would be.
struct Setting {
  std::string name;
  double value = 0;
};

// The seven input files, read and checked as far as they can be on their own: everything a
// run is made of. Reading touches the file system; a run prepared from it does not.
struct RunInputs {
  std::string modelname;
  std::string directory;  // where they were looked for; "" is the working directory
  NameList States, Parameters, Environment, OutputNames;
  // The settings of the .vals file, in line order, and the file as messages name it.
  TextList Names;
  Column Values;
  std::vector<std::size_t> value_lines;
  std::string vals_file;
  RowMatrix DOINTEGRATION;
  // The required output numbers, each with its line, and the file they came from.
  Column ops;
  std::vector<std::size_t> ops_lines;
  std::string ops_file;
  // The model's row of the function table.
  const ModelEntry* model = nullptr;
  // What reading found that the run takes as it stands (names of nothing, result files
  // that replace others, ...), in the order found; every run made from these inputs has them.
  std::vector<Warning> warnings;
  // Each input file as read, in the order read, for the run's record: its bytes' digest and
  // where it came from.
  std::vector<RecordedInput> read_files;

  // Where a setting's name lands: its positions among the states, the parameters and the
  // environment values (a name may stand at several, or at none). Made once from the
  // name lists (index_names), so that applying a setting costs one lookup.
  struct Positions {
    std::vector<std::size_t> states, parameters, environment;
  };
  std::unordered_map<std::string, Positions> positions;
  const Positions* positions_of(const std::string& name) const;
  // The input file of `extension` (".vals", ...) in the run directory, as messages name it.
  std::string named(std::string_view extension) const;
};

// Fills inputs.positions from its name lists.
void index_names(RunInputs& inputs);

// Reads the seven input files of the model as simdriver finds them: in `directory` (the
// working directory when empty), the name files and the settings falling back on the
// program's search directory. Reads them in the program's order and stops at the first
// problem, with the message the program gives for it.
RunInputs read_run_inputs(const MainInfo& program, const std::string& directory = "");

// The four name files alone (.sts, .prm, .ldt, .out), read and checked as read_run_inputs
// reads them, for a caller that takes the settings, the outputs and the selection from a
// run's record instead; those fields are left empty.
RunInputs read_name_files(const MainInfo& program, const std::string& directory = "");

}  // namespace simdriver
