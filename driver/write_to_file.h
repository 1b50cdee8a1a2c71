// WriteToFile: the result files of a run, the safe write behind them, and the start-up
// check that every name they take is a plain file name.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "driver/run_state.h"
#include "platform/runtime.h"

namespace simdriver {

// The system calls behind a result write. Tests pass their own to make a call fail.
struct SystemCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*write)(int fd, const void* data, std::size_t count);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
};

// The plain POSIX calls.
const SystemCalls& posix_calls();

// Where every result file goes. The default writes `contents` to a temporary file in the
// same directory and renames it onto `name`, so `name` is always either its old content or
// the complete new one. On failure the temporary is removed and an Error names the file
// and the reason.
class ResultSink {
 public:
  explicit ResultSink(const SystemCalls& calls = posix_calls()) : calls_(&calls) {}
  virtual ~ResultSink() = default;
  virtual void write_file(const std::string& name, std::string_view contents);

 private:
  const SystemCalls* calls_;
};

// The temporary name `name` is written under before it is renamed into place.
std::string temporary_result_name(const std::string& name);

// Writes the result files of the run into the working directory, in this order: per
// required output its values, Peaks and Troughs; Time; LD; per selected state its
// IntegratedL and IntegratedD files when those matrices hold anything. Cuts DATA,
// TIMEPOINTS and LDCYCLE to the NextRow recorded rows first. Stops at the first failed
// write; the files before it stay complete.
void WriteToFile(RunState& state, const TextList& FileNames, const TextList& States);
void WriteToFile(RunState& state, const TextList& FileNames, const TextList& States,
                 ResultSink& sink);

// Stops the run when a required output or a selected state has a name that cannot be
// a file name in the working directory: empty, "." or "..", or holding "/" or a NUL byte.
// `output_lines` and `state_lines` give each name's line in `out_file` and `sts_file`.
// Names that collide inside the directory are allowed: later files replace earlier ones.
void check_result_names(const RunState& state, const TextList& OutputNames,
                        const std::vector<std::size_t>& output_lines, const std::string& out_file,
                        const TextList& States, const std::vector<std::size_t>& state_lines,
                        const std::string& sts_file);

// Generic entry of simdriver/WriteToFile: two inputs (FileNames, States), no output.
void WriteToFile_entry(CallContext& ctx, int nout, std::vector<Value>& out,
                       const std::vector<Value>& in);

}  // namespace simdriver
