// The run directory as the program holds it for the length of a run: locked against a second
// run, swept of temporaries that killed runs left, checked for what would stop the result
// files from being written, and looked over afterwards for results of earlier runs that this
// one did not replace.
#pragma once

#include <string>
#include <vector>

#include "results/result_layout.h"

namespace simdriver {

class RunDirectory {
 public:
  // The working directory, locked (an exclusive flock on the directory itself): Error
  // "another simdriver run is using this directory" when another run holds it. Then every
  // leftover temporary in it is removed, which only the holder of the lock may do.
  RunDirectory();
  // Releases the lock.
  ~RunDirectory();
  RunDirectory(const RunDirectory&) = delete;
  RunDirectory& operator=(const RunDirectory&) = delete;

  // An open descriptor of the directory, valid while this object lives.
  int fd() const { return fd_; }
  // False on a file system that refuses the lock (the run then goes on unlocked, with a
  // warning, and leaves any temporaries there alone).
  bool locked() const { return locked_; }
  // The directory as messages name it.
  const std::string& shown() const { return shown_; }

  // Stops the run before its integration when the result files could not be written: the
  // directory is not writable, or a result file the run writes, or its record, would replace
  // a directory.
  void check_writable(const std::vector<ResultName>& names) const;

  // The names of `names` that are in the directory (as anything but directories) and are not
  // among `written`, in the order of `names`.
  std::vector<std::string> stale(const std::vector<ResultName>& names,
                                 const std::vector<std::string>& written) const;

 private:
  int fd_ = -1;
  bool locked_ = false;
  std::string shown_;
};

// Removes every file of the directory `dir` whose name begins with kTemporaryPrefix. Safe in
// a signal handler: it makes system calls only.
void remove_temporaries(int dir) noexcept;

// The lines that name stale results on standard error, or "" for none.
std::string stale_listing(const std::vector<std::string>& names);

}  // namespace simdriver
