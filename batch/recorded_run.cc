// A run directory's results described as its record says they were made.
#include "batch/recorded_run.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "inputs/dataread.h"
#include "inputs/textread.h"
#include "platform/error.h"
#include "platform/quoting.h"

namespace simdriver::batch {
namespace {

// Prepares a Run from the record in a run directory, so that its results are described by the
// settings, outputs and tolerances that made them and not by what the input files say now.
// prepare_as_recorded checks the record's names against the name files there, builds the inputs
// from it, prepares the run and checks the outcome, throwing on a contradiction. Inputs whose
// bytes merely changed are listed instead. Without a record it falls back to the current inputs,
// and RecordedRun::warnings words both cases.
std::string in_directory(const std::string& directory, std::string_view file) {
  return directory.empty() ? std::string(file) : directory + "/" + std::string(file);
}

// The record's text, or none when the directory holds no record.
std::optional<std::string> record_contents(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link is refused as not regular, and a dangling one
  // is not mistaken for a missing record. Only ENOENT means no record; any other failure is an
  // error.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throw Error(path + ": " + std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) throw Error(path + ": the run's record is not a regular file");
  return read_file_contents(path);
}

// The bytes a run in `directory` would read now as `in`, or none when it would find none.
std::optional<std::string> bytes_now(const MainInfo& program, const RecordedInput& in,
                                     const std::string& directory) {
  // A file that cannot be found or read gives none, which the caller counts as changed.
  try {
    // The selection is always the run directory's own; the others fall back as a run's do.
    const bool own = in.name.ends_with(".int");
    return read_file_contents(own ? in_directory(directory, in.name)
                                  : locate_input_file(program, in.name, directory));
  } catch (const Error&) {
    return std::nullopt;
  }
}

}  // namespace

std::string RecordedRun::made_by() const { return record ? record->program : "unknown"; }

// Gives at most one warning. The missing record comes first, as without one there is nothing to
// compare the inputs with.
std::vector<std::string> RecordedRun::warnings() const {
  if (!record)
    return {"these results are of unknown provenance: no record of the run that made them (" +
            std::string(kRunRecordName) +
            "); they are described from the input files there now, at simdriver's own tolerances"};
  if (changed.empty()) return {};
  std::string names;
  for (const std::string& name : changed) names += (names.empty() ? "" : ", ") + name;
  return {"the inputs changed since these results were written: " + names};
}

RecordedRun prepare_as_recorded(Run& run, const MainInfo& program, const std::string& directory) {
  RecordedRun made;
  const std::string path = in_directory(directory, kRunRecordName);
  const std::optional<std::string> text = record_contents(path);
  if (!text) {
    // Resets whatever settings the caller had given the run; like the settings below, these are
    // set before prepare.
    run.set_settings(RunSettings{});
    run.prepare(read_run_inputs(program, directory));
    return made;
  }
  // r refers into made.record, so made must not be reassigned while r is in use.
  const RunRecord& r = made.record.emplace(read_record(*text, path));
  RunInputs in = read_name_files(program, directory);
  // Always throws, so the loops below need no other way out.
  const auto no_longer = [&](std::size_t line, const std::string& what) {
    throw Error(path + " line " + std::to_string(line) + ": " + what +
                ": the input files there no longer describe the run that made these results");
  };
  for (std::size_t k = 0; k < r.settings.size(); ++k)
    if (in.positions_of(r.settings[k].first) == nullptr)
      no_longer(r.setting_lines[k], "it sets " + quoted(r.settings[k].first) + ", which " +
                                        in.named(".sts") + ", .prm and .ldt no longer name");
  for (std::size_t k = 0; k < r.outputs.size(); ++k) {
    const auto& [number, name] = r.outputs[k];
    const TextList& names = in.OutputNames.names;
    // Numbers count from 1, so output 3 must match names[2]. The range tests come first and keep
    // the index within the list.
    if (number < 1 || number > names.size() || names[number - 1] != name)
      no_longer(r.output_lines[k], "output " + std::to_string(number) + " is " + quoted(name) +
                                       ", which " + in.named(".out") + " no longer names there");
  }
  for (const auto& [number, name] : r.integrated)
    if (number < 1 || number > in.States.names.size() || in.States.names[number - 1] != name)
      throw Error(path + ": the state " + quoted(name) + " integrated as state " +
                  std::to_string(number) + " is not that state of " + in.named(".sts") +
                  ": the input files there no longer describe the run that made these results");

  // The record stands in for the .vals, .ops and .int files the run read.
  for (std::size_t k = 0; k < r.settings.size(); ++k) {
    // The three lists run in parallel. The line numbers are the record's, matching vals_file,
    // which is set to the record's path below.
    in.Names.push_back(r.settings[k].first);
    in.Values.push_back(r.settings[k].second);
    in.value_lines.push_back(r.setting_lines[k]);
  }
  in.vals_file = in.ops_file = path;
  for (std::size_t k = 0; k < r.outputs.size(); ++k) {
    in.ops.push_back(static_cast<double>(r.outputs[k].first));
    in.ops_lines.push_back(r.output_lines[k]);
  }
  const std::size_t nS = in.States.names.size();
  in.DOINTEGRATION = RowMatrix(nS, nS);
  // An integrated state is a 1 on the diagonal: state 4 sets element (3, 3).
  for (const auto& [number, name] : r.integrated) in.DOINTEGRATION.at(number - 1, number - 1) = 1;

  RunSettings settings;
  settings.RelTol = r.RelTol;
  settings.AbsTol = r.AbsTol;
  settings.MaxStep = r.MaxStep;
  run.set_settings(settings);
  // in is given away here; the prepared values are read back from the run.
  run.prepare(std::move(in));
  // The settings must give back the environment and the length the record states.
  const std::vector<double>& env = run.prepared_inputs().ENVVALUES;
  // The comparison is exact, with no tolerance, and by position. The sizes are compared first,
  // which keeps the loop within both lists.
  bool same = env.size() == r.environment.size() && run.tmax() == r.run_length;
  for (std::size_t k = 0; same && k < env.size(); ++k) same = env[k] == r.environment[k].second;
  if (!same)
    throw Error(path + ": its settings do not give the environment values and run length it "
                       "records: the input files there no longer describe the run that made "
                       "these results");

  for (const RecordedInput& input : r.inputs) {
    const std::optional<std::string> now = bytes_now(program, input, directory);
    // The size is a cheap first test; the hash is computed only when it agrees. A difference is
    // only noted, because the run was prepared from the record and passed the checks above.
    if (!now || now->size() != input.bytes || sha256_hex(*now) != input.sha256)
      made.changed.push_back(input.name);
  }
  return made;
}

}  // namespace simdriver::batch
