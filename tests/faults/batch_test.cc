// simdriver-batch and simdriver-summary as a hostile user meets them, through the real
// binaries in run directories made from fixture/: where their output goes, signals at
// several points of a batch, symlinks under --keep, bounds on one run, the summary's lock
// and result files that disagree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

using namespace faults;
using Clock = std::chrono::steady_clock;

// Runs of 200 h: long enough to be caught in flight, a few milliseconds each.
const std::string kLonger = "extra_dark_time=200\n";
// The runs of the batches that are interrupted: fewer under the sanitizer, whose runs are
// several times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kInterruptedRuns = 100;
#else
constexpr std::size_t kInterruptedRuns = 300;
#endif

RunResult batch(const Workspace& w, const std::vector<std::string>& args) {
  return run_program(SIMDRIVER_BATCH_BIN, w.run(), w.scratch(), args);
}
RunResult summary(const Workspace& w, const std::vector<std::string>& args) {
  return run_program(SIMDRIVER_SUMMARY_BIN, w.run(), w.scratch(), args);
}

// The lines of a text, each with its line end.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  return lines;
}

// The lines of a summary that are not '#' lines: its header of names and its rows.
std::size_t row_count(const std::string& summary) {
  std::size_t n = 0;
  for (const std::string& line : lines_of(summary)) n += line[0] != '#';
  return n;
}

// Every entry under `dir`, files by content, recursively, as "sub/name".
Files tree(const fs::path& dir) {
  Files files;
  if (!fs::exists(dir)) return files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir))
    files[fs::relative(e.path(), dir).string()] =
        e.is_symlink() ? "<link>" : e.is_regular_file() ? read_bytes(e.path()) : "<dir>";
  return files;
}

std::string temporaries_under(const fs::path& dir) {
  std::string found;
  for (const auto& [name, bytes] : tree(dir))
    if (fs::path(name).filename().string().find(".simdriver-tmp-") == 0 ||
        name.find(".partial-") != std::string::npos)
      found += (found.empty() ? "" : ", ") + name;
  return found;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode : 0;
}

// ---------------------------------------------------------------------------------------
// Where --out goes.

struct OutCase {
  const char* label;
  const char* tool;  // "batch" or "summary"
  // Makes what is at the path (relative to the run directory), returns the path to pass.
  std::function<std::string(const Workspace&)> make;
  const char* refusal;  // the message's end, "" when the output is written
  // Checks what is at the path afterwards.
  std::function<void(const Workspace&, const RunResult&)> check;
};
void PrintTo(const OutCase& c, std::ostream* os) { *os << c.label; }

class OutTargets : public ::testing::TestWithParam<OutCase> {};

// A regular file or a missing path is replaced whole; a device or a FIFO is written through
// and stays what it is; anything else, or an input, is refused before anything runs and is
// left as it was.
TEST_P(OutTargets, ReplaceOnlyRegularFilesAndRefuseTheRestByName) {
  const OutCase& c = GetParam();
  Workspace w;
  make_fixture(w.run());
  write_bytes(w.run() / "sweep.csv", "run,trPo\na,31\nb,32\n");
  if (std::string(c.tool) == "summary") {
    ASSERT_EQ(w.simdriver().status, 0);
  }
  const std::string path = c.make(w);
  const Files before = snapshot(w.run());
  const std::vector<std::string> args =
      std::string(c.tool) == "batch" ? std::vector<std::string>{"--quiet", "--out", path, ".", "sweep.csv"}
                                     : std::vector<std::string>{"--out", path, "."};
  const RunResult r = std::string(c.tool) == "batch" ? batch(w, args) : summary(w, args);
  if (std::string(c.refusal).empty()) {
    EXPECT_EQ(r.status, 0) << r.err;
  } else {
    EXPECT_EQ(r.status, std::string(c.tool) == "batch" ? 2 : 1);
    EXPECT_TRUE(r.err.ends_with(std::string(c.refusal) + "\n")) << r.err;
    EXPECT_EQ(line_count(r.err), 1u) << r.err;
    const Files after = snapshot(w.run());
    EXPECT_TRUE(after == before) << "changed: " << names_of(changed_files(before, after));
  }
  c.check(w, r);
  EXPECT_EQ(temporaries_under(w.run()), "");
}

const auto kNothingMore = [](const Workspace&, const RunResult&) {};
const auto kMakeNull = [](const Workspace& w) {
  EXPECT_EQ(::mknod((w.run() / "mynull").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  return std::string("mynull");
};
const auto kStillNull = [](const Workspace& w, const RunResult&) {
  EXPECT_TRUE(S_ISCHR(mode_of(w.run() / "mynull"))) << "the device is still a device";
};
const auto kMakeLink = [](const Workspace& w) {
  write_bytes(w.scratch() / "outside", "precious\n");
  fs::create_symlink(w.scratch() / "outside", w.run() / "link");
  return std::string("link");
};
const auto kOutsideUntouched = [](const Workspace& w, const RunResult&) {
  EXPECT_EQ(read_bytes(w.scratch() / "outside"), "precious\n");
};
const char* const kLinkRefused =
    "cannot write link: it is a symbolic link; name the file itself (or - for standard output)";

INSTANTIATE_TEST_SUITE_P(
    Paths, OutTargets,
    ::testing::Values(
        OutCase{"batch_onto_a_character_device", "batch", kMakeNull, "", kStillNull},
        OutCase{"summary_onto_a_character_device", "summary", kMakeNull, "", kStillNull},
        OutCase{"batch_through_a_symbolic_link", "batch", kMakeLink, kLinkRefused, kOutsideUntouched},
        OutCase{"summary_through_a_symbolic_link", "summary", kMakeLink, kLinkRefused, kOutsideUntouched},
        OutCase{"batch_onto_a_directory", "batch",
                [](const Workspace& w) {
                  fs::create_directory(w.run() / "d");
                  return std::string("d");
                },
                "cannot write d: it is a directory; only a regular file, a character device, a FIFO or - is written",
                kNothingMore},
        OutCase{"batch_onto_its_sweep_file", "batch", [](const Workspace&) { return std::string("sweep.csv"); },
                "cannot write sweep.csv: it is the input file sweep.csv", kNothingMore},
        OutCase{"batch_onto_a_base_input", "batch", [](const Workspace&) { return std::string("./tamzel03_b.vals"); },
                "cannot write ./tamzel03_b.vals: it is the input file ./tamzel03_b.vals", kNothingMore},
        OutCase{"summary_onto_a_result_file", "summary", [](const Workspace&) { return std::string("Time"); },
                "cannot write Time: it is the input file ./Time", kNothingMore},
        // A new summary is like any file the user makes; a replaced one keeps its mode.
        OutCase{"batch_new_file", "batch", [](const Workspace&) { return std::string("s.csv"); }, "",
                [](const Workspace& w, const RunResult&) {
                  EXPECT_EQ(mode_of(w.run() / "s.csv") & 0777, 0666u & ~0022u);
                  EXPECT_EQ(row_count(read_bytes(w.run() / "s.csv")), 1u + 2 * 3);
                }},
        OutCase{"summary_replaced_file", "summary",
                [](const Workspace& w) {
                  write_bytes(w.run() / "s.csv", "old\n");
                  fs::permissions(w.run() / "s.csv", fs::perms(0640));
                  return std::string("s.csv");
                },
                "",
                [](const Workspace& w, const RunResult&) {
                  EXPECT_EQ(mode_of(w.run() / "s.csv") & 0777, 0640u);
                  EXPECT_NE(read_bytes(w.run() / "s.csv"), "old\n");
                }}),
    [](const auto& info) { return std::string(info.param.label); });

// A FIFO's reader gets the whole summary, and the FIFO stays a FIFO.
TEST(OutTargets, AFifoIsWrittenStraightThrough) {
  Workspace w;
  make_fixture(w.run());
  const fs::path fifo = w.run() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  std::string got;
  std::thread reader([&] { got = read_bytes(fifo); });
  const RunResult r = batch(w, {"--quiet", "--grid", "trPo=30:32:2", "--out", "fifo", "."});
  reader.join();
  EXPECT_EQ(r.status, 0) << r.err;
  const RunResult to_stdout = batch(w, {"--quiet", "--grid", "trPo=30:32:2", "."});
  EXPECT_EQ(got, to_stdout.out);
  EXPECT_EQ(row_count(got), 1u + 2 * 3);
  EXPECT_TRUE(S_ISFIFO(mode_of(fifo)));
}

// ---------------------------------------------------------------------------------------
// Signals.

struct SignalCase {
  const char* label;
  std::vector<int> signals;
  std::size_t kept_first;  // the kept directories made before the signals
  bool to_stdout;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.label; }

class BatchInterrupted : public ::testing::TestWithParam<SignalCase> {};

// One interrupt: the runs done are in the summary, each row as an uninterrupted batch writes
// it, with a last line saying it is partial, and --resume completes it to the whole; every
// kept directory is that run's, whole. Two signals at once are one interrupt.
TEST_P(BatchInterrupted, KeepsWhatItFinished) {
  const SignalCase& c = GetParam();
  Workspace w;
  make_fixture(w.run());
  RunDir(w.run()).append("vals", kLonger);
  // One thread for the batch to interrupt, so that it is still running when the signals come.
  const std::vector<std::string> grid = {"--quiet", "--grid",
                                         "light_level=0.01:1:" + std::to_string(kInterruptedRuns), "."};
  auto with = [&](std::vector<std::string> extra) {
    extra.insert(extra.end(), grid.begin(), grid.end());
    return extra;
  };
  const RunResult whole = batch(w, with({"--jobs", "3", "--keep", w.scratch().string() + "/reference"}));
  ASSERT_EQ(whole.status, 0) << whole.err;
  const Files reference = tree(w.scratch() / "reference");
  write_bytes(w.run() / "s.csv", "old summary\n");

  const fs::path kept = w.scratch() / "kept";
  Launch how{SIMDRIVER_BATCH_BIN, w.run(), w.scratch()};
  how.args = with({"--jobs", "1", "--keep", kept.string()});
  if (!c.to_stdout) how.args.insert(how.args.begin(), {"--out", "s.csv"});
  const pid_t pid = launch(how);
  ASSERT_GT(pid, 0);
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while ((!fs::exists(kept) || std::distance(fs::directory_iterator(kept), fs::directory_iterator()) <
                                   static_cast<long>(c.kept_first)) &&
         Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  for (const int s : c.signals) ::kill(pid, s);
  const RunResult r = wait_for(pid, w.scratch());

  EXPECT_EQ(r.status, 128 + c.signals.front()) << r.err;
  EXPECT_EQ(temporaries_under(w.run()), "");
  EXPECT_EQ(temporaries_under(kept), "");
  // Every kept directory is whole: the reference run's files, byte for byte.
  std::size_t kept_runs = 0;
  for (const auto& [name, bytes] : tree(kept)) {
    if (name.find('/') == std::string::npos) {
      ++kept_runs;
      continue;
    }
    ASSERT_TRUE(reference.count(name)) << name;
    EXPECT_EQ(bytes, reference.at(name)) << name;
  }
  for (const auto& [name, bytes] : reference) {
    const std::string run = name.substr(0, name.find('/'));
    if (fs::exists(kept / run)) {
      EXPECT_TRUE(fs::exists(kept / name)) << "missing " << name;
    }
  }
  const std::string written = c.to_stdout ? r.out : read_bytes(w.run() / "s.csv");
  // The partial summary, row by row: the whole's '#' lines and header, a subsequence of its
  // rows, then its last line.
  const std::vector<std::string> rows = lines_of(written), all = lines_of(whole.out);
  ASSERT_GE(rows.size(), 2u);
  const std::size_t header_end = whole.out.find('\n', whole.out.find("\nrun,") + 1) + 1;
  EXPECT_EQ(written.substr(0, header_end), whole.out.substr(0, header_end));
  const std::size_t runs = (row_count(written) - 1) / 3;
  EXPECT_EQ(rows.back(), "# partial: " + std::to_string(runs) + " of " + std::to_string(kInterruptedRuns) + " runs\n");
  EXPECT_EQ(runs, kept_runs) << "a run is kept exactly when its rows are in the summary";
  std::size_t at = 0;
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
    while (at < all.size() && all[at] != rows[i]) ++at;
    EXPECT_LT(at, all.size()) << "row " << i + 1 << " is no row of the whole: " << printable(rows[i]);
  }
  EXPECT_LT(runs, kInterruptedRuns) << "the batch ended before the signal; the case shows nothing";
  if (c.to_stdout) return;
  const RunResult resumed = batch(w, with({"--resume", "s.csv", "--out", "s.csv"}));
  EXPECT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(read_bytes(w.run() / "s.csv"), whole.out);
}

// Under the sanitizer, whose runs are several times slower, the two that differ most.
INSTANTIATE_TEST_SUITE_P(
    Signals, BatchInterrupted,
    ::testing::Values(SignalCase{"SIGTERM_early", {SIGTERM}, 3, false},
#if !defined(__SANITIZE_ADDRESS__)
                      SignalCase{"SIGINT_later", {SIGINT}, 60, false},
                      SignalCase{"SIGHUP_to_standard_output", {SIGHUP}, 20, true},
#endif
                      SignalCase{"SIGINT_and_SIGTERM_at_once_are_one_interrupt", {SIGINT, SIGTERM}, 20, false}),
    [](const auto& info) { return std::string(info.param.label); });

// A second interrupt, a second after the first, ends the batch at once while it waits to
// write its summary into a FIFO nobody reads, and says what it dropped.
TEST(BatchInterrupted, ASecondInterruptEndsItAtOnceAndSaysWhatItDropped) {
  Workspace w;
  make_fixture(w.run());
  const fs::path fifo = w.run() / "s.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  Launch how{SIMDRIVER_BATCH_BIN, w.run(), w.scratch()};
  how.args = {"--quiet", "--out", "s.fifo", "--grid", "trPo=30:32:2", "."};
  const pid_t pid = launch(how);
  ASSERT_GT(pid, 0);
  // Once its thread that takes the signals runs (it then blocks opening the FIFO).
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  const auto threads = [&] {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return 0;
  };
  while (threads() < 2 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ::kill(pid, SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ::kill(pid, SIGTERM);
  const RunResult r = wait_for(pid, w.scratch());
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  EXPECT_EQ(r.err,
            "simdriver-batch: a second interrupt (SIGTERM) ended the program at once; dropped: the runs "
            "in flight and the summary; s.fifo is as it was (the kept directories are whole)\n");
  EXPECT_EQ(temporaries_under(w.run()), "");
}

// ---------------------------------------------------------------------------------------
// Kept directories.

// A symbolic link already at --keep DIR/<run> is not followed: that run fails with the
// reason and the link's target is untouched; a .vals edited while the batch runs is not what
// the later runs keep, since they did not run from it.
TEST(KeptRuns, RefuseSymlinkedDirectoriesAndKeepTheTextsTheyRanFrom) {
  Workspace w;
  make_fixture(w.run());
  RunDir(w.run()).append("vals", kLonger);
  const fs::path kept = w.scratch() / "kept", outside = w.scratch() / "outside";
  fs::create_directories(kept);
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, kept / "2");
  const std::string vals = read_bytes(RunDir(w.run()).file("vals"));
  Launch how{SIMDRIVER_BATCH_BIN, w.run(), w.scratch()};
  how.args = {"--quiet", "--jobs", "1", "--keep", kept.string(), "--grid",
              "trPo=30:32:" + std::to_string(kInterruptedRuns), "."};
  const pid_t pid = launch(how);
  while (!fs::exists(kept / "3")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  RunDir(w.run()).append("vals", "trPt=1\n");
  const RunResult r = wait_for(pid, w.scratch());

  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(fs::is_empty(outside));
  bool refused = false;
  for (const std::string& row : lines_of(r.out))
    if (row.rfind("2,", 0) == 0)
      refused = row.find(",failed,\"cannot keep the run in " + kept.string() +
                         "/2: it is a symbolic link, which the run's files would follow out\",") !=
                std::string::npos;
  EXPECT_TRUE(refused) << printable(r.out);
  const std::string last = std::to_string(kInterruptedRuns);
  EXPECT_TRUE(r.err.ends_with("simdriver-batch: 1 of " + last + " runs failed\n")) << r.err;
  for (const std::string& run : {std::string("1"), std::string("50"), last})
    EXPECT_TRUE(read_bytes(kept / run / "tamzel03_b.vals").starts_with(vals)) << run;
  EXPECT_EQ(read_bytes(kept / last / "tamzel03_b.vals"), vals + "trPo=32\n");
}

// ---------------------------------------------------------------------------------------
// Bounds: on one run, on a grid, on the threads that start.

TEST(Bounds, ARunPastALimitFailsAloneWithItsReason) {
  Workspace w;
  make_fixture(w.run());
  // short: 8 h, about 110 rows; long: 208 h, more than 300 rows at the batch's tolerances but
  // needing only 21 steps of 10 h; endless: 1e8 h; slow: 1 000 008 h, some 20 s of the
  // release build, where short takes 0.2 s under the sanitizer.
  write_bytes(w.run() / "sweep.csv",
              "run,extra_dark_time\nshort,0\nlong,200\nendless,1e8\nslow,1000000\n");
  struct Row {
    std::vector<std::string> limit;
    std::string run, message;
  };
  const std::vector<Row> rows = {
      {{}, "endless",
       "the run of 100000008 hours needs at least 100000008 rows at steps of at most 1 h, more than its "
       "limit of 10000000 recorded rows (--max-rows)"},
      {{"--max-rows", "300", "--max-step", "10"}, "long",
       "hours: the run reached its limit of 300 recorded rows (--max-rows)"},
      {{"--max-run-time=1", "--max-rows", "0"}, "slow",
       "hours: the run passed its limit of 1 s of wall time (--max-run-time)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.run);
    std::vector<std::string> args = {"--quiet"};
    args.insert(args.end(), row.limit.begin(), row.limit.end());
    write_bytes(w.run() / "one.csv", "run,extra_dark_time\nshort,0\n" + lines_of(read_bytes(w.run() / "sweep.csv"))
                                        [row.run == "long" ? 2 : row.run == "endless" ? 3 : 4]);
    args.insert(args.end(), {".", "one.csv"});
    const RunResult r = batch(w, args);
    EXPECT_EQ(r.status, 1) << r.err;
    std::size_t failed = 0, ok = 0;
    for (const std::string& line : lines_of(r.out)) {
      if (line.rfind(row.run + ",", 0) == 0) {
        failed += line.find(",failed,") != std::string::npos && line.find(row.message) != std::string::npos;
      } else if (line.rfind("short,", 0) == 0) {
        ok += line.find(",ok,") != std::string::npos;
      }
    }
    EXPECT_EQ(failed, 3u) << r.out;
    EXPECT_EQ(ok, 3u) << r.out;
  }
}

// A grid of a billion points is made run by run: its last shard's runs come at once.
TEST(Bounds, AHugeGridIsNeverBuiltWhole) {
  Workspace w;
  make_fixture(w.run());
  const RunResult r =
      batch(w, {"--list", "--grid", "trPo=0:1:1000000000", "--shard", "999999999/1000000000", "."});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "run,trPo\n999999999,0.999999999\n");
  const RunResult twice = batch(w, {"--list", "--grid", "trPo=0:1:3", "--grid", "trPo=1:2:3", "."});
  EXPECT_EQ(twice.status, 2);
  EXPECT_EQ(twice.err, "simdriver-batch: --grid \"trPo\" is given twice; one grid per name\n");
}

// With stacks of 1 GB in 4 GB of address space, most of 400 threads cannot start (and the
// runs keep room for their memory): the batch goes on with those that did, or refuses before
// any run; it never aborts.
TEST(Bounds, ThreadsThatCannotStartEndNothing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit leaves";
#else
  Workspace w;
  make_fixture(w.run());
  const std::string command = "ulimit -s 1000000 && ulimit -v 4000000 && exec " + std::string(SIMDRIVER_BATCH_BIN) +
                              " --quiet --jobs 400 --grid trPo=30:32:400 .";
  const RunResult r = run_program("/bin/sh", w.run(), w.scratch(), {"-c", command});
  EXPECT_TRUE(r.status == 0 || r.status == 2) << r.status << " " << r.err;
  if (r.status == 0) {
    EXPECT_NE(r.err.find("threads started"), std::string::npos) << r.err;
    EXPECT_EQ(row_count(r.out), 1u + 400 * 3);
  } else {
    EXPECT_TRUE(r.err.starts_with("simdriver-batch: cannot start a thread")) << r.err;
  }
#endif
}

// ---------------------------------------------------------------------------------------
// The summary of a finished run.

// It holds the run directory's lock as a run does: a run there stops it; a reader does not,
// but writing into the directory waits for no reader.
TEST(SummaryOfARun, TakesTheRunDirectorysLock) {
  Workspace w;
  make_fixture(w.run());
  ASSERT_EQ(w.simdriver().status, 0);
  const int dir = ::open(w.run().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  const std::string refused =
      "simdriver-summary: another simdriver run is using this directory: .\n";
  ASSERT_EQ(::flock(dir, LOCK_EX | LOCK_NB), 0);
  const Files before = snapshot(w.run());
  RunResult r = summary(w, {"--out", "-", "."});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, refused);
  ASSERT_EQ(::flock(dir, LOCK_SH | LOCK_NB), 0);
  r = summary(w, {"."});
  EXPECT_EQ(r.err, refused);
  EXPECT_TRUE(snapshot(w.run()) == before);
  r = summary(w, {"--out", "-", "."});
  EXPECT_EQ(r.status, 0) << r.err;
  ::close(dir);
  r = summary(w, {"."});
  EXPECT_EQ(r.status, 0) << r.err;
}

// --out FILE on another file system than the working directory: its temporary goes beside
// FILE, so that the rename never crosses file systems.
TEST(SummaryOfARun, WritesOutBesideTheFileNotInTheWorkingDirectory) {
  Workspace w;
  if (const int error = w.mount_tmpfs(64 << 20); error != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(error) << ")";
  make_fixture(w.run());
  ASSERT_EQ(w.simdriver().status, 0);
  const fs::path out = w.scratch() / "s.csv";
  const RunResult r = summary(w, {"--out", out.string(), "."});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(row_count(read_bytes(out)), 4u);
  EXPECT_EQ(temporaries_under(w.run()), "");
}

// Result files that disagree give a failed row with the reason, never ok with a contradiction.
TEST(SummaryOfARun, RefusesResultFilesThatDisagree) {
  struct Case {
    const char* label;
    std::function<void(const RunDir&)> edit;
    std::string output, message;
  };
  const std::vector<Case> cases = {
      {"an integral file with an extra line",
       [](const RunDir& d) { write_bytes(d.path() / "IntegratedLG", read_bytes(d.path() / "IntegratedLG") + "1.000000\n"); },
       "G", "./IntegratedLG has "},
      {"a value that is not a number",
       [](const RunDir& d) {
         std::string v = read_bytes(d.path() / "MnRo");
         v.replace(0, v.find('\n'), "nan");
         write_bytes(d.path() / "MnRo", v);
       },
       "MnRo", "the values of MnRo hold nan at row 1 (t = "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Workspace w;
    make_fixture(w.run());
    RunDir(w.run()).append("vals", kLonger);
    ASSERT_EQ(w.simdriver().status, 0);
    c.edit(RunDir(w.run()));
    const RunResult r = summary(w, {"."});
    EXPECT_EQ(r.status, 0) << r.err;
    bool found = false;
    for (const std::string& line : lines_of(read_bytes(w.run() / "summary.csv")))
      if (line.rfind(c.output + ",", 0) == 0) {
        found = true;
        EXPECT_EQ(line.find(c.output + ",failed,"), 0u) << line;
        EXPECT_NE(line.find(c.message), std::string::npos) << line;
      }
    EXPECT_TRUE(found);
    for (const char* file : {"peaks.csv", "sections.csv"})
      for (const std::string& line : lines_of(read_bytes(w.run() / file)))
        EXPECT_NE(line.rfind("MnRo,", 0), 0u) << "a failed output has no rows in " << file << ": " << line;
  }
  Workspace never;
  make_fixture(never.run());
  const RunResult r = summary(never, {"."});
  EXPECT_EQ(r.err, "simdriver-summary: no results in . (no Time file): run simdriver there first\n");
}

}  // namespace
