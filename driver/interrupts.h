// The program's handling of SIGINT, SIGTERM and SIGHUP for the length of a run: the first
// asks the run to stop and write what it has (or, while it writes, to end once the files are
// in place); a second one ends the program at once, after removing the run's temporaries.
// This is the one piece of process-wide state, so only the program's entry makes it.
#pragma once

#include <atomic>

namespace simdriver {

class InterruptHandling {
 public:
  // Installs the handlers, and ignores SIGPIPE so that a closed pipe on standard output is an
  // error to report rather than a silent end. One at a time.
  InterruptHandling();
  // Puts back what was there before.
  ~InterruptHandling();
  InterruptHandling(const InterruptHandling&) = delete;
  InterruptHandling& operator=(const InterruptHandling&) = delete;

  // The number of the first signal received, or 0; for RunSettings::stop_signal.
  const std::atomic<int>& flag() const;
  int signal() const { return flag().load(); }
  // The directory (a descriptor) whose temporaries a second signal removes; -1 for none.
  void remove_temporaries_of(int dir);
};

}  // namespace simdriver
