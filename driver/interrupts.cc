// The signal handlers and the little they share with the program: which signal came first,
// and where the run's temporaries are.
#include "driver/interrupts.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/error.h"
#include "results/run_directory.h"

namespace simdriver {
namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the handlers need lock-free atomics");

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> g_first_signal{0};
std::atomic<int> g_temporaries_dir{-1};
std::atomic<bool> g_installed{false};

// Ends the process with `number` as its default action would. Safe in a signal handler.
[[noreturn]] void end_with(int number) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(number, &default_action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(number);
  // The signal is ignored where the program is the first process of its PID namespace.
  ::_exit(128 + number);
}

extern "C" void on_signal(int number) {
  int none = 0;
  if (g_first_signal.compare_exchange_strong(none, number)) return;
  // The second: nothing of this run may stay behind but the results already in place.
  const int dir = g_temporaries_dir.load();
  if (dir >= 0) remove_temporaries(dir);
  end_with(number);
}

struct sigaction g_old_actions[3];
struct sigaction g_old_pipe;

}  // namespace

InterruptHandling::InterruptHandling() {
  if (g_installed.exchange(true)) throw Error("InterruptHandling: already installed");
  g_first_signal = 0;
  g_temporaries_dir = -1;
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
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
  g_installed = false;
}

const std::atomic<int>& InterruptHandling::flag() const { return g_first_signal; }

void InterruptHandling::remove_temporaries_of(int dir) { g_temporaries_dir = dir; }

namespace {

sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kSignals) sigaddset(&set, s);
  return set;
}

}  // namespace

InterruptThread::InterruptThread(std::function<void(int)> first, std::function<void(int)> second)
    : first_(std::move(first)), second_(std::move(second)) {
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
    int none = 0;
    if (first_signal_.compare_exchange_strong(none, number)) {
      if (first_) first_(number);
      continue;
    }
    if (second_) second_(number);
    end_with(number);
  }
}

}  // namespace simdriver
