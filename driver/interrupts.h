// The program's handling of SIGINT, SIGTERM and SIGHUP for the length of a run: the first
// asks the run to stop and write what it has (or, while it writes, to end once the files are
// in place); a second one ends the program at once, after removing the run's temporaries.
// This is the one piece of process-wide state, so only the program's entry makes it.
#pragma once

#include <pthread.h>

#include <atomic>
#include <functional>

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

// For a program with threads (the batch): SIGINT, SIGTERM and SIGHUP are blocked in the
// thread that makes this, before it starts any other, so that every thread inherits the mask
// and none can be cut short by them; one thread of its own takes them with sigwait. The
// first sets flag() and calls `first`; a second calls `second` and then ends the process with
// that signal, as its default action would. SIGPIPE is ignored, so that a closed pipe is an
// error to report. One at a time, made by the program's entry.
class InterruptThread {
 public:
  InterruptThread(std::function<void(int)> first, std::function<void(int)> second);
  // Stops the thread; the signals stay blocked, and one still pending ends nothing.
  ~InterruptThread();
  InterruptThread(const InterruptThread&) = delete;
  InterruptThread& operator=(const InterruptThread&) = delete;

  const std::atomic<int>& flag() const { return first_signal_; }
  int signal() const { return first_signal_.load(); }

 private:
  void take();

  std::function<void(int)> first_, second_;
  std::atomic<int> first_signal_{0};
  std::atomic<bool> stopping_{false};
  pthread_t thread_{};
};

}  // namespace simdriver
