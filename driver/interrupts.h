// The program's handling of SIGINT, SIGTERM and SIGHUP for the length of a run: the first
// asks the run to stop and write what it has (or, while it writes, to end once the files are
// in place); a second one ends the program at once, after removing the run's temporaries, and
// says what it dropped. This is the one piece of process-wide state, so only the program's
// entry makes it.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace simdriver {

// Which interrupt a signal is. One interrupt may come as several signals moments apart
// (`timeout -s INT` signals the program and then its process group; a terminal signals the
// whole group), so a signal within kSameInterruptNs of the first is that interrupt again, and
// only a later one is a second interrupt. Lock-free and safe in a signal handler; signals are
// taken one at a time (the handler masks them, or one thread takes them).
class InterruptCount {
 public:
  static constexpr std::int64_t kSameInterruptNs = 1'000'000'000;
  enum class Kind { kFirst, kSame, kSecond };

  // `now_ns` on a monotonic clock.
  Kind take(int number, std::int64_t now_ns);
  Kind take(int number);  // now
  const std::atomic<int>& flag() const { return first_; }
  void reset();

 private:
  std::atomic<int> first_{0};
  std::atomic<std::int64_t> first_at_{0};
};

// "<prefix>a second interrupt (SIGTERM) ended the program at once; dropped: <dropped>", the
// line a second interrupt writes; `prefix` is "<tool>: ", or "" for simdriver, whose messages
// stand alone.
std::string second_interrupt_line(const std::string& prefix, int number, const std::string& dropped);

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
  // What a second interrupt drops, which it states (second_interrupt_line, with `prefix`)
  // before it ends the program. Made before any signal, as the handler cannot build it.
  void state_dropped(const std::string& prefix, const std::string& dropped);
};

// For a program with threads (the batch): SIGINT, SIGTERM and SIGHUP are blocked in the
// thread that makes this, before it starts any other, so that every thread inherits the mask
// and none can be cut short by them; one thread of its own takes them with sigwait. The
// first interrupt (InterruptCount) sets flag() and calls `first`; a second calls `second`,
// prints second_interrupt_line with what `second` returns it dropped, and ends the process
// with that signal, as its default action would. SIGPIPE is ignored, so that a closed pipe is
// an error to report. One at a time, made by the program's entry.
class InterruptThread {
 public:
  InterruptThread(std::string tool, std::function<void(int)> first,
                  std::function<std::string(int)> second);
  // Stops the thread; the signals stay blocked, and one still pending ends nothing.
  ~InterruptThread();
  InterruptThread(const InterruptThread&) = delete;
  InterruptThread& operator=(const InterruptThread&) = delete;

  const std::atomic<int>& flag() const { return count_.flag(); }
  int signal() const { return flag().load(); }

 private:
  void take();

  std::string tool_;
  std::function<void(int)> first_;
  std::function<std::string(int)> second_;
  InterruptCount count_;
  std::atomic<bool> stopping_{false};
  pthread_t thread_{};
};

}  // namespace simdriver
