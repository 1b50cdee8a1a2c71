// The run that made a directory's result files, as its record states it: what a summary or
// a report describes, whatever the input files there say now.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "driver/run.h"
#include "results/run_record.h"

namespace simdriver::batch {

struct RecordedRun {
  // None: the directory holds no record, and its results are of unknown provenance.
  std::optional<RunRecord> record;
  // The recorded inputs whose bytes a run there would not read now, in the order read.
  std::vector<std::string> changed;

  // What made the results: "simdriver 1.0.0", or "unknown" without a record.
  std::string made_by() const;
  // The warnings a report states about them: the inputs that changed, or the unknown
  // provenance; none when the record and the inputs agree.
  std::vector<std::string> warnings() const;
};

// Prepares `run` as the results in `directory` were made. With a record (kRunRecordName):
// the name files now there, with the record's settings, required outputs, integrated states,
// tolerances and step limit, and the record's inputs compared with those a run there would
// read now. Without one: the input files now there, at simdriver's own tolerances. Stops with
// an Error when the record cannot be read, or when the name files there no longer give the
// run it records (an output renamed, a setting that names nothing now).
RecordedRun prepare_as_recorded(Run& run, const MainInfo& program, const std::string& directory);

}  // namespace simdriver::batch
