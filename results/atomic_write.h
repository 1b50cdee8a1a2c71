// The safe write behind the result files: every file of a run is written under a temporary
// name beside its result, flushed to disk, and only then are they all renamed into place, so
// that the directory holds either the old results or the complete new ones; the system calls
// are replaceable, so that a test can make one fail.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace simdriver {

// The system calls behind a result write. Tests pass their own to make a call fail.
struct SystemCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*write)(int fd, const void* data, std::size_t count);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*fsync)(int fd) = ::fsync;
  int (*syncfs)(int fd) = ::syncfs;
  int (*link)(const char* from, const char* to) = ::link;
};

// The plain POSIX calls.
const SystemCalls& posix_calls();

// Every temporary name of a result write starts with this, and no result name does: a file
// of this name left in a run directory is a leftover of a run that was killed.
inline constexpr std::string_view kTemporaryPrefix = ".simdriver-tmp-";
bool is_temporary_name(std::string_view name);

// Where the result files of a run go. write_file puts each under a fresh temporary name (a
// random one, created exclusively); commit flushes them all to disk, renames them onto their
// names and flushes the directory. Until commit every result keeps its old content; a failure
// anywhere removes every temporary and leaves every result as it was, with an Error naming
// the file and the reason. A sink that is destroyed uncommitted removes its temporaries.
// One sink per thread; sinks on several threads are independent.
class ResultSink {
 public:
  // How the temporaries reach the disk before they are renamed: one flush of the whole file
  // system, one per file as it is written, or none, where there are no earlier results to
  // keep across a crash and the system may write when it likes (a batch's fresh directories).
  enum class Flush { kFileSystem, kEachFile, kNone };

  explicit ResultSink(const SystemCalls& calls = posix_calls()) : calls_(&calls) {}
  // Into `directory` instead of the working directory.
  explicit ResultSink(std::string directory, const SystemCalls& calls = posix_calls())
      : calls_(&calls), directory_(std::move(directory)) {}
  // A copy would remove the same temporaries twice; a move hands them over.
  ResultSink(const ResultSink&) = delete;
  ResultSink& operator=(const ResultSink&) = delete;
  ResultSink(ResultSink&& other) noexcept;
  ResultSink& operator=(ResultSink&&) = delete;
  virtual ~ResultSink();

  // The contents of the result file `name`, which a later file of the same name replaces.
  virtual void write_file(const std::string& name, std::string_view contents);
  // Puts every file written since the last commit in place, all of them or none.
  virtual void commit();
  // Removes every file written since the last commit.
  void discard();

  void set_flush(Flush flush) { flush_ = flush; }
  // The names put in place by the commits so far, in the order written.
  const std::vector<std::string>& committed() const { return committed_; }

 private:
  struct Staged {
    std::string name;  // the result's name in the directory
    std::string temp;  // the temporary's path
  };
  std::string path_of(std::string_view name) const;
  // A fresh random temporary path beside the results.
  std::string temporary_path();
  [[noreturn]] void fail(const std::string& name, int error);
  void rename_all();

  const SystemCalls* calls_;
  std::string directory_;
  Flush flush_ = Flush::kFileSystem;
  std::vector<Staged> staged_;
  std::unordered_map<std::string, std::size_t> staged_at_;
  std::vector<std::string> committed_;
  // The names' random stream, seeded from the kernel at the first name: one system call a
  // sink rather than two a file.
  std::uint64_t name_state_ = 0;
  bool name_seeded_ = false;
};

// The name as a message shows it: a NUL byte as \0, which would cut the message short.
std::string shown_name(const std::string& name);

}  // namespace simdriver
