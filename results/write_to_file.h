// WriteToFile: the result files of a run, each handed to a ResultSink.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "results/atomic_write.h"
#include "state/prepared_inputs.h"
#include "state/recording.h"
#include "platform/runtime.h"

namespace simdriver {

// Writes the result files of the run into the working directory, in this order: per
// required output its values, Peaks and Troughs; Time; LD; per selected state its
// IntegratedL and IntegratedD files when those matrices hold anything. Only the NextRow
// recorded rows are written. The files are put in place together (ResultSink::commit): a
// failed write stops the run with every result file as it was before. A run's `record`
// (run_record.h), when given, goes in the same commit as the last file, so that a record
// in place vouches for every result file beside it.
void WriteToFile(const Recording& recording, const PreparedInputs& inputs,
                 const TextList& FileNames, const TextList& States);
void WriteToFile(const Recording& recording, const PreparedInputs& inputs,
                 const TextList& FileNames, const TextList& States, ResultSink& sink,
                 std::string_view record = {});

// What WriteToFile entered by name asks of its run: what the run recorded and was prepared
// with.
class ResultsOfRun {
 public:
  virtual const Recording& recording() const = 0;
  virtual const PreparedInputs& prepared_inputs() const = 0;

 protected:
  ~ResultsOfRun() = default;
};

// simdriver's local function WriteToFile: two inputs (FileNames, States), no output.
inline constexpr LocalFunction kWriteToFileLocal{"simdriver/WriteToFile", 2, 0, 101};

// Generic entry of simdriver/WriteToFile: two inputs (FileNames, States), no output.
void WriteToFile_entry(CallContext& ctx, int nout, std::vector<Value>& out,
                       const std::vector<Value>& in);

}  // namespace simdriver
