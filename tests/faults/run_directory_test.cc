// One run per directory, interrupts, stale results and standard output, each through the real
// simdriver binary in a run directory made from fixture/.
//
// Every case checks what the user is left with: the message, the exit status, and that the
// directory holds either the old results or the new ones, never a mix, and no temporary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

using namespace faults;

const std::string kStepsKept = "The result files hold the steps recorded up to there.\n";
const std::string kStaleHead =
    "note: these result files in the run directory are from an earlier run; this run did not "
    "write them:\n";

// The result files in a snapshot: everything but the inputs.
Files results_of(const Files& files) {
  Files results;
  for (const auto& [name, bytes] : files)
    if (!is_input(name)) results[name] = bytes;
  return results;
}

// The fixture's results with `vals` appended to its settings, from an uninterrupted run in a
// directory of its own.
Files results_with(const std::string& vals) {
  Workspace w;
  make_fixture(w.run());
  RunDir(w.run()).append("vals", vals);
  const RunResult r = w.simdriver();
  EXPECT_EQ(r.status, 0) << r.err;
  return results_of(snapshot(w.run()));
}

// A second configuration of the fixture, so that its results differ from the first's.
const std::string kSecondRun = "light_level=0.5\n";

// 24 000 hours with the OUTPUT display on: far longer than any test waits for, and its first
// display on standard output says that the integration has begun.
void make_long_displayed_run(const RunDir& d) {
  d.append("vals", "switch_time=24000\nconstant_light_length=0\nextra_dark_time=0\n");
  d.append("ops", "136\n");
}

// A run started with its standard output on a pipe, for a test that acts once the
// integration is under way.
class DisplayedRun {
 public:
  DisplayedRun(const fs::path& run_dir, const fs::path& scratch, bool new_pid_namespace = false)
      : scratch_(scratch) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    Launch how{SIMDRIVER_ISOLATED_BIN, run_dir, scratch};
    how.out_fd = fds[1];
    how.new_pid_namespace = new_pid_namespace;
    pid_ = launch(how);
    error_ = errno;
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~DisplayedRun() {
    if (out_ >= 0) ::close(out_);
  }
  pid_t pid() const { return pid_; }
  int launch_error() const { return error_; }

  // Blocks until the run has written to its standard output: it is integrating.
  bool integrating() {
    char buffer[4096];
    return pid_ > 0 && ::read(out_, buffer, sizeof buffer) > 0;
  }
  // Reads the rest of its output (so that it never blocks on a full pipe) and waits for it.
  RunResult finish() {
    char buffer[65536];
    while (::read(out_, buffer, sizeof buffer) > 0) {
    }
    return wait_for(pid_, scratch_);
  }

 private:
  fs::path scratch_;
  pid_t pid_ = -1;
  int error_ = 0;
  int out_ = -1;
};

// The time the message names in "interrupted at t = X of T hours".
double interrupted_at(const std::string& err, const std::string& of) {
  const std::string head = "interrupted at t = ";
  const std::size_t at = err.find(" of " + of + " hours\n");
  if (err.rfind(head, 0) != 0 || at == std::string::npos) return -1;
  return std::stod(err.substr(head.size(), at - head.size()));
}

// ---------------------------------------------------------------------------------------
// One run per directory.

struct LockCase {
  const char* label;
  bool held;  // another process holds the directory's lock
};
void PrintTo(const LockCase& c, std::ostream* os) { *os << c.label; }

class DirectoryLock : public ::testing::TestWithParam<LockCase> {};

// A run refused by the lock touches nothing, not even a leftover temporary; a run that takes
// the lock removes that leftover, which can then only be stale.
TEST_P(DirectoryLock, ASecondRunIsRefusedAndTheHolderSweepsLeftovers) {
  const LockCase& c = GetParam();
  Workspace w;
  make_fixture(w.run());
  write_bytes(w.run() / ".simdriver-tmp-leftover", "from a killed run\n");
  const int dir = ::open(w.run().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  if (c.held) {
    ASSERT_EQ(::flock(dir, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
  }
  const Files before = snapshot(w.run());

  const RunResult r = w.simdriver();
  ::close(dir);

  const Files after = snapshot(w.run());
  if (c.held) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "another simdriver run is using this directory\n");
    EXPECT_TRUE(after == before) << "changed: " << names_of(changed_files(before, after));
  } else {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(temporaries_in(after), "");
    EXPECT_TRUE(after.count("Time"));
  }
}

INSTANTIATE_TEST_SUITE_P(Lock, DirectoryLock,
                         ::testing::Values(LockCase{"held_by_another_process", true},
                                           LockCase{"free", false}),
                         [](const auto& info) { return std::string(info.param.label); });

// Two runs that share a PID, each the first process of a PID namespace of its own, in one
// directory: the second is refused while the first integrates, and the first, interrupted,
// leaves its own results whole and no temporary of either.
TEST(DirectoryLock, RunsWithTheSamePidInOneDirectory) {
  Workspace w;
  make_fixture(w.run());
  make_long_displayed_run(RunDir(w.run()));
  fs::create_directories(w.scratch() / "second");
  DisplayedRun first(w.run(), w.scratch(), true);
  if (first.pid() < 0)
    GTEST_SKIP() << "cannot make a PID namespace here (" << std::strerror(first.launch_error())
                 << "); the lock itself is covered by DirectoryLock.Lock";
  ASSERT_TRUE(first.integrating());
  const std::string status = read_bytes("/proc/" + std::to_string(first.pid()) + "/status");
  EXPECT_NE(status.find("\nNSpid:\t" + std::to_string(first.pid()) + "\t1\n"), std::string::npos)
      << "the first run is pid 1 in its namespace";

  Launch how{SIMDRIVER_ISOLATED_BIN, w.run(), w.scratch() / "second"};
  how.new_pid_namespace = true;
  const RunResult second = wait_for(launch(how), w.scratch() / "second");
  ASSERT_EQ(::kill(first.pid(), SIGINT), 0);
  const RunResult r = first.finish();

  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "another simdriver run is using this directory\n");
  EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
  const double t = interrupted_at(r.err, "24000");
  EXPECT_GT(t, 0) << r.err;
  const Files after = snapshot(w.run());
  EXPECT_EQ(temporaries_in(after), "");
  ASSERT_TRUE(after.count("Time"));
  EXPECT_NEAR(last_number(after.at("Time")), t, 1e-6);
  for (const char* name : {"G", "MnRo", "production_MnRo", "LD"})
    EXPECT_EQ(line_count(after.at(name)), line_count(after.at("Time"))) << name;
}

// ---------------------------------------------------------------------------------------
// Interrupts.

struct SignalCase {
  const char* label;
  std::vector<int> signals;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.label; }

class InterruptDuringIntegration : public ::testing::TestWithParam<SignalCase> {};

// The run stops at the next step and writes what it recorded, as a failed integration does:
// every result file of the rows up to the time the message names.
TEST_P(InterruptDuringIntegration, WritesWhatWasRecordedAndExitsWith128PlusTheSignal) {
  const int signal = GetParam().signals.front();
  Workspace w;
  make_fixture(w.run());
  make_long_displayed_run(RunDir(w.run()));
  DisplayedRun run(w.run(), w.scratch());
  ASSERT_TRUE(run.integrating());
  ASSERT_EQ(::kill(run.pid(), signal), 0);
  const RunResult r = run.finish();

  EXPECT_EQ(r.status, 128 + signal);
  const double t = interrupted_at(r.err, "24000");
  EXPECT_GT(t, 0) << printable(r.err);
  EXPECT_LT(t, 24000);
  EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), kStepsKept);
  const Files after = snapshot(w.run());
  EXPECT_EQ(temporaries_in(after), "");
  ASSERT_TRUE(after.count("Time"));
  EXPECT_NEAR(last_number(after.at("Time")), t, 1e-6) << "the last step recorded is where it stopped";
  for (const char* name : {"G", "MnRo", "production_MnRo", "LD"}) {
    ASSERT_TRUE(after.count(name)) << name;
    EXPECT_EQ(line_count(after.at(name)), line_count(after.at("Time"))) << name;
  }
  // Which light and dark phases have closed depends on where it stopped; these never do.
  for (const char* name : {"GPeaks", "GTroughs", "MnRoPeaks", "production_MnRoTroughs"})
    EXPECT_TRUE(after.count(name)) << name;
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptDuringIntegration,
                         ::testing::Values(SignalCase{"SIGINT", {SIGINT}},
                                           SignalCase{"SIGTERM", {SIGTERM}},
                                           SignalCase{"SIGHUP", {SIGHUP}}),
                         [](const auto& info) { return std::string(info.param.label); });

// Holds every open of a file in one directory until the test lets it through, so that a test
// can act while the program waits at a chosen open. Needs the right to watch file systems.
class OpenGate {
 public:
  explicit OpenGate(const fs::path& dir) {
    fd_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
    if (fd_ < 0 || ::fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD,
                                   AT_FDCWD, dir.c_str()) != 0)
      error_ = errno;
  }
  ~OpenGate() { close(); }
  // Lets opens in the directory through unwatched again, the test's own among them.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int error() const { return fd_ < 0 ? errno : error_; }

  // Lets every open through until `pid` has ended; at the n-th open (from 0) of a file whose
  // name begins with `prefix`, calls `act(n)` first. Returns how many such opens came.
  std::size_t serve(pid_t pid, std::string_view prefix, const std::function<void(std::size_t)>& act) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return 0;
    std::size_t acted = 0;
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {pidfd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[0].revents & POLLIN) {
        alignas(fanotify_event_metadata) char buffer[4096];
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        for (auto* e = reinterpret_cast<fanotify_event_metadata*>(buffer); n > 0 && FAN_EVENT_OK(e, n);
             e = FAN_EVENT_NEXT(e, n)) {
          if (e->fd < 0) continue;
          char path[4096] = {};
          const std::string link = "/proc/self/fd/" + std::to_string(e->fd);
          if (::readlink(link.c_str(), path, sizeof path - 1) > 0 &&
              fs::path(path).filename().string().rfind(prefix, 0) == 0)
            act(acted++);
          const fanotify_response allow{e->fd, FAN_ALLOW};
          if (::write(fd_, &allow, sizeof allow) != sizeof allow) ADD_FAILURE() << "response";
          ::close(e->fd);
        }
        continue;
      }
      if (fds[1].revents & POLLIN) break;
    }
    ::close(pidfd);
    return acted;
  }

 private:
  int fd_ = -1;
  int error_ = 0;
};

struct WritePhaseCase {
  const char* label;
  std::vector<int> signals;  // sent while the first result file waits to be created
  bool new_results;          // the directory ends with the new results, else the old ones
  // 0: all sent at once. Else the last is sent this long after the first was taken, while
  // the second result file waits (a signal sent while an open is held is taken when the open
  // returns): within a second of the first it is the same interrupt, later a second one.
  std::chrono::milliseconds later{0};
};
void PrintTo(const WritePhaseCase& c, std::ostream* os) { *os << c.label; }

class InterruptWhileWriting : public ::testing::TestWithParam<WritePhaseCase> {};

// A first run leaves its results; a second, different run is interrupted while it writes its
// own. One interrupt waits until every new file is in place, then ends the run; a second one
// ends it at once, with the old results untouched, saying what it dropped. Never a mix, never
// a temporary.
TEST_P(InterruptWhileWriting, LeavesAllOldOrAllNewResults) {
  const WritePhaseCase& c = GetParam();
  const Files new_results = results_with(kSecondRun);
  Workspace w;
  make_fixture(w.run());
  ASSERT_EQ(w.simdriver().status, 0);
  const Files old_results = results_of(snapshot(w.run()));
  ASSERT_FALSE(old_results == new_results) << "the two runs must differ";
  RunDir(w.run()).append("vals", kSecondRun);

  OpenGate gate(w.run());
  if (gate.error() != 0)
    GTEST_SKIP() << "cannot hold the program at an open here (" << std::strerror(gate.error())
                 << ": fanotify needs CAP_SYS_ADMIN); the held renames are covered by "
                    "InterruptDuringIntegration and write_to_file_test";
  const pid_t pid = launch({SIMDRIVER_ISOLATED_BIN, w.run(), w.scratch()});
  ASSERT_GT(pid, 0);
  const bool at_once = c.later.count() == 0;
  const bool acted = gate.serve(pid, kTemporaryPrefix, [&](std::size_t n) {
    if (n == 0) {
      for (std::size_t i = 0; i < (at_once ? c.signals.size() : 1); ++i) ::kill(pid, c.signals[i]);
    } else if (n == 1 && !at_once) {
      std::this_thread::sleep_for(c.later);
      ::kill(pid, c.signals.back());
    }
  }) > (at_once ? 0u : 1u);
  gate.close();
  const RunResult r = wait_for(pid, w.scratch());

  EXPECT_TRUE(acted) << "the run never wrote a result file";
  const Files after = snapshot(w.run());
  EXPECT_EQ(temporaries_in(after), "");
  const Files results = results_of(after);
  if (c.new_results) {
    EXPECT_EQ(r.status, 128 + c.signals.front());
    EXPECT_EQ(r.err, "interrupted at t = 8 of 8 hours\n" + kStepsKept);
    EXPECT_TRUE(results == new_results) << "changed: " << names_of(changed_files(new_results, results));
  } else {
    EXPECT_EQ(r.status, 128 + c.signals.back());
    const std::string second = c.signals.back() == SIGINT ? "SIGINT" : "SIGTERM";
    EXPECT_EQ(r.err, "a second interrupt (" + second +
                         ") ended the program at once; dropped: this run's results, not written; "
                         "the run directory keeps the result files it had before the run\n");
    EXPECT_TRUE(results == old_results) << "changed: " << names_of(changed_files(old_results, results));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, InterruptWhileWriting,
    ::testing::Values(WritePhaseCase{"one_SIGINT_is_held", {SIGINT}, true},
                      WritePhaseCase{"one_SIGHUP_is_held", {SIGHUP}, true},
                      // Pending together, signals arrive lowest number first.
                      // As `timeout -s INT` sends it: taken apart, moments apart.
                      WritePhaseCase{"SIGINT_again_at_the_next_file_is_the_same_interrupt", {SIGINT, SIGINT}, true,
                                     std::chrono::milliseconds(1)},
                      WritePhaseCase{"SIGINT_and_SIGTERM_at_once_are_one_interrupt", {SIGINT, SIGTERM}, true},
                      WritePhaseCase{"SIGINT_then_SIGTERM_later_end_it_at_once", {SIGINT, SIGTERM}, false,
                                     std::chrono::milliseconds(1100)},
                      WritePhaseCase{"SIGHUP_then_SIGINT_later_end_it_at_once", {SIGHUP, SIGINT}, false,
                                     std::chrono::milliseconds(1100)}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------
// Stale results.

struct StaleCase {
  const char* label;
  std::function<void(const RunDir&)> change;  // the second run's difference from the first
  std::vector<std::string> listed;
};
void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.label; }

class StaleResults : public ::testing::TestWithParam<StaleCase> {};

// After a first run of the fixture (outputs 1 G, 3 MnRo, 74 production_MnRo; states G and
// MnRo selected) and a change, a second run names on stderr the first run's files that it did
// not replace, leaves them as they were and exits 0.
TEST_P(StaleResults, AreListedAndKept) {
  const StaleCase& c = GetParam();
  Workspace w;
  make_fixture(w.run());
  ASSERT_EQ(w.simdriver().status, 0);
  c.change(RunDir(w.run()));
  const Files first = snapshot(w.run());

  const RunResult r = w.simdriver();

  EXPECT_EQ(r.status, 0);
  std::string expected;
  if (!c.listed.empty()) {
    expected = kStaleHead;
    for (const std::string& name : c.listed) expected += "  " + name + "\n";
  }
  EXPECT_EQ(r.err, expected);
  const Files after = snapshot(w.run());
  for (const std::string& name : c.listed) {
    ASSERT_TRUE(after.count(name)) << name << " was deleted";
    EXPECT_EQ(after.at(name), first.at(name)) << name;
  }
  EXPECT_EQ(temporaries_in(after), "");
}

INSTANTIATE_TEST_SUITE_P(
    Listings, StaleResults,
    ::testing::Values(
        StaleCase{"same_run_again", [](const RunDir&) {}, {}},
        StaleCase{"outputs_no_longer_required", [](const RunDir& d) { d.write("ops", "1\n"); },
                  {"MnRo", "MnRoPeaks", "MnRoTroughs", "production_MnRo", "production_MnRoPeaks",
                   "production_MnRoTroughs"}},
        StaleCase{"state_no_longer_selected",
                  [](const RunDir& d) {
                    std::vector<std::string> rows = d.lines("int");
                    rows[2][4] = '0';  // the diagonal of row 3, MnRo
                    d.set_lines("int", rows);
                  },
                  {"IntegratedLMnRo", "IntegratedDMnRo"}},
        // A directory is no result file; a symbolic link is listed, whatever it points to.
        StaleCase{"a_directory_and_links_among_them",
                  [](const RunDir& d) {
                    d.write("ops", "1\n");
                    fs::remove(d.path() / "MnRoPeaks");
                    fs::create_directory(d.path() / "MnRoPeaks");
                    fs::remove(d.path() / "MnRoTroughs");
                    fs::create_symlink("G", d.path() / "MnRoTroughs");
                    fs::remove(d.path() / "production_MnRo");
                    fs::create_directory_symlink("MnRoPeaks", d.path() / "production_MnRo");
                  },
                  {"MnRo", "MnRoTroughs", "production_MnRo", "production_MnRoPeaks",
                   "production_MnRoTroughs"}},
        // Light all the way: no dark phase closes, so no dark-phase file is written.
        StaleCase{"dark_phases_that_did_not_close",
                  [](const RunDir& d) {
                    d.append("vals", "pulse_start=0\npulse_end=100\npulse_level=1\n");
                  },
                  {"IntegratedDG", "IntegratedDMnRo"}}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------
// Standard output.

struct StdoutCase {
  const char* label;
  int error;  // the system's reason the display meets
};
void PrintTo(const StdoutCase& c, std::ostream* os) { *os << c.label; }

class DisplayRefused : public ::testing::TestWithParam<StdoutCase> {};

// With output 136 required, a standard output that refuses the display stops the run with the
// system's reason; the first run's results stay as they were.
TEST_P(DisplayRefused, StopsTheRunWithTheReasonAndKeepsTheOldResults) {
  const StdoutCase& c = GetParam();
  Workspace w;
  make_fixture(w.run());
  ASSERT_EQ(w.simdriver().status, 0);
  RunDir(w.run()).append("ops", "136\n");
  const Files before = snapshot(w.run());

  Launch how{SIMDRIVER_ISOLATED_BIN, w.run(), w.scratch()};
  int fds[2] = {-1, -1};
  if (c.error == ENOSPC) {
    how.out_fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (how.out_fd < 0) GTEST_SKIP() << "no /dev/full here";
  } else if (c.error == EBADF) {
    how.out_fd = Launch::kClosed;
  } else {
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);  // nobody reads
    how.out_fd = fds[1];
  }
  const RunResult r = wait_for(launch(how), w.scratch());
  if (how.out_fd >= 0) ::close(how.out_fd);

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string("cannot write the display of OUTPUT: ") + std::strerror(c.error) + "\n");
  const Files after = snapshot(w.run());
  EXPECT_TRUE(after == before) << "changed: " << names_of(changed_files(before, after));
}

INSTANTIATE_TEST_SUITE_P(Stdout, DisplayRefused,
                         ::testing::Values(StdoutCase{"dev_full", ENOSPC},
                                           StdoutCase{"closed", EBADF},
                                           StdoutCase{"pipe_nobody_reads", EPIPE}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
