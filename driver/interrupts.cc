// The signal handlers and the little they share with the program: which signal came first,
// and where the run's temporaries are.
#include "driver/interrupts.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/error.h"
#include "results/run_directory.h"

namespace simdriver {
namespace {

// Turns SIGINT, SIGTERM and SIGHUP into a number that the run can poll, and ends the process on a
// second interrupt. They are received either by a signal handler working on the globals here or by
// a thread in sigwait working on its own members; both classify signals with InterruptCount and
// finish in end_with. The two share g_installed, so only one can be in place at a time. The
// handler cannot build its message and needs it stored beforehand, while the thread builds its own
// when the signal comes.
static_assert(std::atomic<int>::is_always_lock_free, "the handlers need lock-free atomics");

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

InterruptCount g_count;
std::atomic<int> g_temporaries_dir{-1};
std::atomic<bool> g_installed{false};
// The line a second interrupt writes, one per signal of kSignals, made before any signal;
// the handler only writes it.
std::string g_dropped_lines[3];
// True only while g_dropped_lines is complete; otherwise the handler prints nothing.
std::atomic<bool> g_dropped{false};

const char* signal_name(int number) {
  switch (number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

// Ends the process with `number` as its default action would. Safe in a signal handler.
[[noreturn]] void end_with(int number) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(number, &default_action, nullptr);
  // Inside the handler the signal is still masked. Without unblocking it, raise would leave it
  // pending and the process would end by the _exit below, with 130 for SIGINT, instead of by the
  // signal.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(number);
  // The signal is ignored where the program is the first process of its PID namespace.
  ::_exit(128 + number);
}

extern "C" void on_signal(int number) {
  if (g_count.take(number) != InterruptCount::Kind::kSecond) return;
  // The second: nothing of this run may stay behind but the results already in place.
  const int dir = g_temporaries_dir.load();
  if (dir >= 0) remove_temporaries(dir);
  for (int i = 0; i < 3 && g_dropped.load(); ++i) {
    if (kSignals[i] != number) continue;
    const std::string& line = g_dropped_lines[i];
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  }
  end_with(number);
}

struct sigaction g_old_actions[3];
struct sigaction g_old_pipe;

}  // namespace

InterruptCount::Kind InterruptCount::take(int number, std::int64_t now_ns) {
  // first_ is stored last, so a nonzero flag implies that its time is set. The window runs from
  // the first signal and repeats do not extend it: after one at 10.0 s, a signal at 10.6 s is the
  // same interrupt and one at 11.0 s the second, whichever of the three signals it is.
  if (first_.load() == 0) {
    first_at_.store(now_ns);
    first_.store(number);
    return Kind::kFirst;
  }
  return now_ns - first_at_.load() < kSameInterruptNs ? Kind::kSame : Kind::kSecond;
}

InterruptCount::Kind InterruptCount::take(int number) {
  timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return take(number, static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec);
}

void InterruptCount::reset() {
  first_ = 0;
  first_at_ = 0;
}

std::string second_interrupt_line(const std::string& prefix, int number, const std::string& dropped) {
  return prefix + "a second interrupt (" + signal_name(number) +
         ") ended the program at once; dropped: " + dropped + "\n";
}

InterruptHandling::InterruptHandling() {
  if (g_installed.exchange(true)) throw Error("InterruptHandling: already installed");
  // What an earlier instance left is cleared before the handlers go in, so that an old first
  // signal cannot turn a new one into a second.
  g_count.reset();
  g_temporaries_dir = -1;
  g_dropped = false;
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  // All three are held back while one is handled, since take tests first_ and stores it in
  // separate steps.
  for (const int s : kSignals) sigaddset(&action.sa_mask, s);
  // Reads and writes that a signal meets go on: the run itself decides where to stop.
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &action, &g_old_actions[i]);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &g_old_pipe);
}

InterruptHandling::~InterruptHandling() {
  for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &g_old_actions[i], nullptr);
  ::sigaction(SIGPIPE, &g_old_pipe, nullptr);
  g_temporaries_dir = -1;
  g_dropped = false;
  g_installed = false;
}

const std::atomic<int>& InterruptHandling::flag() const { return g_count.flag(); }

// The descriptor is borrowed, not closed here. Set it back to -1 before closing it, or a second
// signal would work on a closed or reused number.
void InterruptHandling::remove_temporaries_of(int dir) { g_temporaries_dir = dir; }

void InterruptHandling::state_dropped(const std::string& prefix, const std::string& dropped) {
  // A signal may land between two assignments; with the flag down the handler skips the strings
  // and cannot read one half replaced.
  g_dropped = false;
  for (int i = 0; i < 3; ++i) g_dropped_lines[i] = second_interrupt_line(prefix, kSignals[i], dropped);
  g_dropped = true;
}

namespace {

sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kSignals) sigaddset(&set, s);
  return set;
}

}  // namespace

InterruptThread::InterruptThread(std::string tool, std::function<void(int)> first,
                                 std::function<std::string(int)> second)
    : tool_(std::move(tool)), first_(std::move(first)), second_(std::move(second)) {
  if (g_installed.exchange(true)) throw Error("InterruptThread: already installed");
  const sigset_t set = interrupt_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &g_old_pipe);
  const int error = pthread_create(
      &thread_, nullptr,
      [](void* self) -> void* {
        static_cast<InterruptThread*>(self)->take();
        return nullptr;
      },
      this);
  if (error != 0) {
    g_installed = false;
    throw Error(std::string("cannot start the thread that takes interrupts: ") + std::strerror(error));
  }
}

InterruptThread::~InterruptThread() {
  // The flag is set before the SIGHUP that wakes sigwait, so the thread returns instead of
  // counting that signal as an interrupt. The join lets a running callback finish before the
  // members it may use are destroyed.
  stopping_ = true;
  pthread_kill(thread_, SIGHUP);
  pthread_join(thread_, nullptr);
  ::sigaction(SIGPIPE, &g_old_pipe, nullptr);
  g_installed = false;
}

void InterruptThread::take() {
  const sigset_t set = interrupt_set();
  for (;;) {
    int number = 0;
    if (sigwait(&set, &number) != 0) continue;
    if (stopping_) return;
    const InterruptCount::Kind kind = count_.take(number);
    if (kind == InterruptCount::Kind::kSame) continue;
    if (kind == InterruptCount::Kind::kFirst) {
      if (first_) first_(number);
      continue;
    }
    const std::string line =
        second_interrupt_line(tool_ + ": ", number, second_ ? second_(number) : "nothing");
    std::fputs(line.c_str(), stderr);
    end_with(number);
  }
}

}  // namespace simdriver
