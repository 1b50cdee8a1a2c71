// The safe write behind every result file: the contents go to a temporary file beside the
// result and are renamed onto it, so a result file is always either its old content or the
// complete new one; the system calls are replaceable, so that a test can make one fail.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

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
  // Into `directory` instead of the working directory.
  explicit ResultSink(std::string directory, const SystemCalls& calls = posix_calls())
      : calls_(&calls), directory_(std::move(directory)) {}
  virtual ~ResultSink() = default;
  virtual void write_file(const std::string& name, std::string_view contents);

 private:
  const SystemCalls* calls_;
  std::string directory_;
};

// The temporary name `name` is written under before it is renamed into place.
std::string temporary_result_name(const std::string& name);

// The name as a message shows it: a NUL byte as \0, which would cut the message short.
std::string shown_name(const std::string& name);

}  // namespace simdriver
