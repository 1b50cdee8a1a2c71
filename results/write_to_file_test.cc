// WriteToFile: which files appear, their exact bytes, safe replacement on failure, name checks.
#include "results/write_to_file.h"

#include "results/result_layout.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/error.h"
#include "tests/support/temp_dir.h"

namespace simdriver {
namespace {

// What WriteToFile reads of a run, under the shared variables' names: its prepared inputs and
// its recording; and the run that its entry by name asks for them.
struct RunRecord : PreparedInputs, Recording, RunContext, ResultsOfRun {
  const Recording& recording() const override { return *this; }
  const PreparedInputs& prepared_inputs() const override { return *this; }
};

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// Runs each test in a fresh directory of its own and restores the working directory.
class ResultDir : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override { fs::current_path(old_cwd_); }

  // Every entry of the directory, hidden ones included; a directory shows as "<dir>".
  Files files() const {
    Files found;
    for (const fs::directory_entry& e : fs::directory_iterator(dir_.path())) {
      const std::string name = e.path().filename().string();
      if (e.is_directory()) {
        found[name] = "<dir>";
        continue;
      }
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      found[name] = text.str();
    }
    return found;
  }

  void clear() {
    for (const fs::directory_entry& e : fs::directory_iterator(dir_.path())) fs::remove_all(e.path());
  }

  static void put(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
  }

 private:
  fs::path old_cwd_;
  test_support::TempDir dir_{"write_to_file"};
};

ColumnMatrix columns(const std::vector<std::vector<double>>& cols) {
  ColumnMatrix m;
  for (const auto& c : cols) m.append_column(c);
  return m;
}

RowMatrix rows_of(const std::vector<std::vector<double>>& rows) {
  RowMatrix m(rows.size(), rows.empty() ? 0 : rows[0].size());
  for (std::size_t r = 0; r < rows.size(); ++r) m.set_row(r, rows[r].data());
  return m;
}

// Records the order of the writes and passes them on to the real files.
class RecordingSink : public ResultSink {
 public:
  void write_file(const std::string& name, std::string_view contents) override {
    names.push_back(name);
    ResultSink::write_file(name, contents);
  }
  std::vector<std::string> names;
};

// Outputs A (required), B (not required), Time (required, later replaced), D (its flag
// missing from the short OPREQUIRED); three rows held, two recorded; state H has a zero
// diagonal with other entries; INTEGRATEDL has three columns and INTEGRATEDD none.
TEST_F(ResultDir, WritesTheFilesInOrderWithTheirExactBytes) {
  RunRecord state;
  state.OPREQUIRED = {1, 0, 1};
  state.DATA = rows_of({{0.5, 7, 12, 9}, {1e-7, 7, -0.25, 9}, {99, 99, 99, 99}});
  state.NextRow = 2;
  state.TIMEPOINTS = {0.25, 1.5, 0};
  state.LDCYCLE = {1, 1e-9, 0};
  state.DATAPEAKS = {{{36.5, 2}, {60.25, 3.125}}, {{1, 1}}, {}, {}};
  state.DATATROUGHS = {{}, {{1, 1}}, {{1.5, -0.25}}, {}};
  state.DOINTEGRATION = rows_of({{1, 0, 0}, {1, 0, 1}, {1, 0, 1}});
  state.INTEGRATEDL = columns({{1, 0, 10.5}, {2, 0, 20.5}, {3, 0, 30.5}});

  RecordingSink sink;
  WriteToFile(state, state, {"A", "B", "Time", "D"}, {"G", "H", "K"}, sink);

  EXPECT_EQ(sink.names, (std::vector<std::string>{"A", "APeaks", "ATroughs", "Time", "TimePeaks",
                                                  "TimeTroughs", "Time", "LD", "IntegratedLG",
                                                  "IntegratedLK"}));
  EXPECT_EQ(files(), (Files{
                         {"A", "0.500000\n0.000000\n"},
                         {"APeaks", "36.500000 2.000000\n60.250000 3.125000\n"},
                         {"ATroughs", ""},
                         {"TimePeaks", ""},
                         {"TimeTroughs", "1.500000 -0.250000\n"},
                         {"Time", "0.250000\n1.500000\n"},
                         {"LD", "1.00000000\n0.00000000\n"},
                         {"IntegratedLG", "1.000000\n2.000000\n3.000000\n"},
                         {"IntegratedLK", "10.500000\n20.500000\n30.500000\n"},
                     }));
}

// No recorded row: value files, Time and LD are created empty, replacing old content.
// Output XPeaks replaces output X's peak file. Only INTEGRATEDD holds columns.
TEST_F(ResultDir, NoRecordedRowsGiveEmptyFilesAndLaterFilesReplaceEarlier) {
  put("Time", "old content that must go\n");
  RunRecord state;
  state.OPREQUIRED = {1, 1, 1};  // longer than the name list
  state.DATA = rows_of({{5, 6}, {7, 8}});
  state.NextRow = 0;
  state.TIMEPOINTS = {1, 2};
  state.LDCYCLE = {1, 0};
  state.DATAPEAKS = {{{3, 4}}, {}};
  state.DATATROUGHS = {{}, {}};
  state.DOINTEGRATION = rows_of({{1}});
  state.INTEGRATEDD = columns({{1.5}, {-2}});

  WriteToFile(state, state, {"X", "XPeaks"}, {"S"});

  EXPECT_EQ(files(), (Files{{"X", ""},
                            {"XPeaks", ""},
                            {"XTroughs", ""},
                            {"XPeaksPeaks", ""},
                            {"XPeaksTroughs", ""},
                            {"Time", ""},
                            {"LD", ""},
                            {"IntegratedDS", "1.500000\n-2.000000\n"}}));
}

// One output "A" recorded twice: A, APeaks, ATroughs, Time, LD.
RunRecord small_run() {
  RunRecord state;
  state.OPREQUIRED = {1};
  state.DATA = rows_of({{1}, {2}});
  state.NextRow = 2;
  state.TIMEPOINTS = {0.5, 1};
  state.LDCYCLE = {1, 1};
  state.DATAPEAKS = {{{0.5, 1}}};
  state.DATATROUGHS = {{{1, 2}}};
  return state;
}

// The five result files of small_run, as written.
const Files kSmallRunFiles = {{"A", "1.000000\n2.000000\n"},
                              {"APeaks", "0.500000 1.000000\n"},
                              {"ATroughs", "1.000000 2.000000\n"},
                              {"Time", "0.500000\n1.000000\n"},
                              {"LD", "1.00000000\n1.00000000\n"}};

// Which call fails, and how: the third of its kind, except for the calls made once.
enum class Fault {
  kNone, kOpen, kWrite, kDevFull, kClose, kFsyncFile, kSyncfs, kRename, kFsyncDirectory,
  kNoHardLinks, kShortWrites
};

struct FaultPlan {
  Fault fault = Fault::kNone;
  int files_opened = 0;
  int renames = 0;
  int faulty_fd = -1;  // the third file's descriptor
  bool wrote_part = false;
};
// The calls are plain function pointers, so the plan they follow lives here.
FaultPlan plan;

constexpr int kFailOn = 3;

int fake_open(const char* path, int flags, mode_t mode) {
  const bool file = (flags & O_CREAT) != 0;
  if (file && ++plan.files_opened == kFailOn && plan.fault == Fault::kOpen) {
    errno = EACCES;
    return -1;
  }
  const int fd = ::open(path, flags, mode);
  if (fd >= 0 && file && plan.files_opened == kFailOn) {
    plan.faulty_fd = fd;
    if (plan.fault == Fault::kDevFull) {
      // The temporary exists on disk, but its writes meet the kernel's own ENOSPC.
      const int full = ::open("/dev/full", O_WRONLY);
      if (full >= 0) {
        ::dup2(full, fd);
        ::close(full);
      }
    }
  }
  return fd;
}

ssize_t fake_write(int fd, const void* data, std::size_t count) {
  if (plan.fault == Fault::kShortWrites) return ::write(fd, data, count < 3 ? count : 3);
  if (fd == plan.faulty_fd && plan.fault == Fault::kWrite) {
    if (!plan.wrote_part) {
      plan.wrote_part = true;
      return ::write(fd, data, (count + 1) / 2);
    }
    errno = ENOSPC;
    return -1;
  }
  return ::write(fd, data, count);
}

int fake_close(int fd) {
  const bool faulty = fd == plan.faulty_fd;
  if (faulty) plan.faulty_fd = -1;
  const int rc = ::close(fd);
  if (faulty && plan.fault == Fault::kClose) {
    errno = EIO;
    return -1;
  }
  return rc;
}

int fake_fsync(int fd) {
  struct stat st {};
  const bool directory = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  if ((directory && plan.fault == Fault::kFsyncDirectory) ||
      (fd == plan.faulty_fd && plan.fault == Fault::kFsyncFile)) {
    errno = EIO;
    return -1;
  }
  return ::fsync(fd);
}

int fake_syncfs(int fd) {
  if (plan.fault == Fault::kSyncfs) {
    errno = EIO;
    return -1;
  }
  return ::syncfs(fd);
}

int fake_rename(const char* from, const char* to) {
  if (++plan.renames == kFailOn && plan.fault == Fault::kRename) {
    errno = EXDEV;
    return -1;
  }
  return ::rename(from, to);
}

int fake_link(const char* from, const char* to) {
  if (plan.fault == Fault::kNoHardLinks) {
    errno = EPERM;
    return -1;
  }
  return ::link(from, to);
}

constexpr SystemCalls kFakeCalls = {fake_open,  fake_write,  fake_close, fake_rename,
                                    ::unlink,   fake_fsync,  fake_syncfs, fake_link};

TEST_F(ResultDir, ShortWritesStillGiveCompleteFiles) {
  plan = {Fault::kShortWrites};
  RunRecord state = small_run();
  ResultSink sink(kFakeCalls);
  WriteToFile(state, state, {"A"}, {}, sink);
  EXPECT_EQ(files(), kSmallRunFiles);
}

// A failure anywhere leaves every result file as it was and no temporary; only a failure of
// the last step, once every file is in place, leaves the new files. Each row runs into an
// empty directory and into one holding an earlier run's five files.
TEST_F(ResultDir, AFailedWriteChangesNoResultFileAndLeavesNoTemporary) {
  struct Row {
    const char* label;
    Fault fault;
    ResultSink::Flush flush;
    std::string message;  // "": no error
    bool in_place;        // the new files are in place afterwards
  };
  const auto file_system = ResultSink::Flush::kFileSystem;
  const auto each_file = ResultSink::Flush::kEachFile;
  const auto troughs = [](int error) {
    return std::string("cannot write result file \"ATroughs\": ") + std::strerror(error);
  };
  const std::string files_head = "cannot write the result files: ";
  const Row rows[] = {
      {"open refused", Fault::kOpen, file_system, troughs(EACCES), false},
      {"write fails after a partial write", Fault::kWrite, file_system, troughs(ENOSPC), false},
      {"kernel full device", Fault::kDevFull, file_system, troughs(ENOSPC), false},
      {"close reports a delayed error", Fault::kClose, file_system, troughs(EIO), false},
      {"flush of one file fails", Fault::kFsyncFile, each_file, troughs(EIO), false},
      {"flush of the file system fails", Fault::kSyncfs, file_system,
       files_head + "flushing them to disk failed: " + std::strerror(EIO), false},
      {"third rename fails", Fault::kRename, file_system, troughs(EXDEV), false},
      {"third rename fails, files flushed one by one", Fault::kRename, each_file, troughs(EXDEV),
       false},
      {"flush of the directory fails", Fault::kFsyncDirectory, file_system,
       files_head + "they are in place, but flushing the directory to disk failed: " +
           std::strerror(EIO),
       true},
      {"no hard links for the old files", Fault::kNoHardLinks, file_system, "", true},
  };
  const Files old_files = {{"A", "old A\n"}, {"APeaks", "old peaks\n"}, {"ATroughs", "old\n"},
                           {"Time", "old time\n"}, {"LD", "old light\n"}};
  for (const Row& row : rows) {
    if (row.fault == Fault::kDevFull && ::access("/dev/full", W_OK) != 0) continue;
    for (bool old_run : {false, true}) {
      SCOPED_TRACE(std::string(row.label) + (old_run ? ", over an earlier run" : ", empty"));
      clear();
      if (old_run)
        for (const auto& [name, text] : old_files) put(name, text);
      plan = {row.fault};
      RunRecord state = small_run();
      ResultSink sink(kFakeCalls);
      sink.set_flush(row.flush);
      std::string message;
      try {
        WriteToFile(state, state, {"A"}, {}, sink);
      } catch (const Error& e) {
        message = e.what();
      }
      EXPECT_EQ(message, row.message);
      EXPECT_EQ(files(), row.in_place ? kSmallRunFiles : old_run ? old_files : Files{});
      EXPECT_EQ(sink.committed().size(), row.in_place ? 5u : 0u);
    }
  }
}

// The renames are not cut short by a signal: one that comes during them is delivered only
// once every result is in place.
int g_renames_done = 0;
int g_renames_seen_by_handler = -1;

int renaming_under_signal(const char* from, const char* to) {
  const int rc = ::rename(from, to);
  if (++g_renames_done == 2) ::raise(SIGINT);
  return rc;
}

TEST_F(ResultDir, ASignalDuringTheRenamesWaitsUntilTheyAreDone) {
  struct sigaction action {}, old {};
  action.sa_handler = [](int) { g_renames_seen_by_handler = g_renames_done; };
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGINT, &action, &old), 0);
  SystemCalls calls = posix_calls();
  calls.rename = renaming_under_signal;
  RunRecord state = small_run();
  ResultSink sink(calls);
  WriteToFile(state, state, {"A"}, {}, sink);
  ::sigaction(SIGINT, &old, nullptr);
  EXPECT_EQ(g_renames_done, 5);
  EXPECT_EQ(g_renames_seen_by_handler, 5);
  EXPECT_EQ(files(), kSmallRunFiles);
}

// A directory where a result goes makes its rename fail: nothing is replaced.
TEST_F(ResultDir, DirectoryInTheWayStopsTheRunWithTheSystemsReason) {
  fs::create_directory("Time");
  put("A", "old\n");
  RunRecord state = small_run();
  try {
    WriteToFile(state, state, {"A"}, {});
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              std::string("cannot write result file \"Time\": ") + std::strerror(EISDIR));
  }
  EXPECT_EQ(files(), (Files{{"A", "old\n"}, {"Time", "<dir>"}}));
}

// Every temporary bears the prefix a later run sweeps up, and no two are alike; until the
// commit none of the results exists.
TEST_F(ResultDir, TemporariesAreFreshPrefixedNamesUntilTheCommit) {
  ResultSink sink;
  for (int i = 0; i < 200; ++i) {
    // Built by appending: GCC 12 warns falsely (-Wrestrict) on "R" + std::to_string(i).
    std::string name = "R";
    name += std::to_string(i);
    sink.write_file(name, "x\n");
  }
  sink.write_file("R0", "later\n");
  const Files staged = files();
  EXPECT_EQ(staged.size(), 200u) << "one temporary per result, the replaced one removed";
  for (const auto& [name, text] : staged) {
    EXPECT_TRUE(is_temporary_name(name)) << name;
    EXPECT_EQ(name.size(), kTemporaryPrefix.size() + 12) << name;
  }
  sink.commit();
  const Files placed = files();
  EXPECT_EQ(placed.size(), 200u);
  EXPECT_EQ(placed.at("R0"), "later\n");
  EXPECT_EQ(placed.at("R199"), "x\n");
  EXPECT_EQ(sink.committed().size(), 200u);
}

// A sink dropped before its commit, as when the run stops in the middle of its write,
// takes its temporaries with it.
TEST_F(ResultDir, AnUncommittedSinkRemovesItsTemporaries) {
  put("A", "old\n");
  {
    ResultSink sink;
    sink.write_file("A", "new\n");
    sink.write_file("B", "new\n");
    EXPECT_EQ(files().size(), 3u);
  }
  EXPECT_EQ(files(), (Files{{"A", "old\n"}}));
}

TEST(CheckResultNames, RefusesNamesThatAreNotPlainFileNames) {
  struct Row {
    const char* label;
    std::string name;
    bool selected;
    const char* shown;  // nullptr: accepted
  };
  const Row rows[] = {
      {"empty", "", true, ""},
      {"dot", ".", true, "."},
      {"dot dot", "..", true, ".."},
      {"slash", "a/b", true, "a/b"},
      {"absolute", "/etc", true, "/etc"},
      {"NUL byte", std::string("a\0b", 3), true, "a\\x00b"},
      {"three dots", "...", true, nullptr},
      {"hidden name", ".x", true, nullptr},
      {"collides with Time", "Time", true, nullptr},
      {"bad but not selected", "a/b", false, nullptr},
      {"empty but not selected", "", false, nullptr},
  };
  const std::string rule =
      "\" cannot be a result file name (it must not be empty, \".\" or \"..\", or contain \"/\" "
      "or a NUL byte)";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    RunRecord state;
    state.OPREQUIRED = {1, row.selected ? 1.0 : 0.0};
    state.DOINTEGRATION = rows_of({{1, 0}, {1, row.selected ? 1.0 : 0.0}});
    // As an output name, with the good state names.
    auto check_output = [&] {
      check_result_names(state, {"ok", row.name}, {73, 74}, "tamzel03_b.out", {"G", "H"}, {1, 2},
                         "tamzel03_b.sts");
    };
    // As a state name, with the good output names.
    auto check_state = [&] {
      check_result_names(state, {"ok", "fine"}, {73, 74}, "tamzel03_b.out", {"G", row.name},
                         {1, 2}, "tamzel03_b.sts");
    };
    if (row.shown == nullptr) {
      EXPECT_NO_THROW(check_output());
      EXPECT_NO_THROW(check_state());
      continue;
    }
    try {
      check_output();
      ADD_FAILURE() << "output name accepted";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("tamzel03_b.out line 74: the output name \"") + row.shown + rule);
    }
    try {
      check_state();
      ADD_FAILURE() << "state name accepted";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("tamzel03_b.sts line 2: the state name \"") + row.shown + rule);
    }
  }
}

TEST(CheckResultNames, OutputBeyondTheFlagsIsNotRequired) {
  RunRecord state;
  state.OPREQUIRED = {1};
  EXPECT_NO_THROW(check_result_names(state, {"ok", "a/b"}, {1, 2}, "m.out", {}, {}, "m.sts"));
}

// simdriver's row as far as its local function WriteToFile goes.
constexpr LocalFunction kLocals[] = {kWriteToFileLocal};
constexpr FunctionEntry kSimdriverRow{.name = "simdriver", .locals = kLocals};

TEST(WriteToFileEntry, ChecksCountsOutputsFirst) {
  RunRecord state;
  const FunctionEntry table[] = {kSimdriverRow};
  MainInfo program{};
  program.functions = table;
  CallContext ctx{state, program};
  const std::string head =
      "Run-time Error: File: simdriver/WriteToFile Line: 101 Column: 1 The function "
      "\"simdriver/WriteToFile\" was called with more than the declared number of ";
  struct Row {
    int nout;
    std::size_t nin;
    std::string message;
  };
  const Row rows[] = {{1, 2, head + "outputs (0)."},
                      {0, 3, head + "inputs (2)."},
                      {1, 3, head + "outputs (0)."},
                      {0, 0, "The function \"simdriver/WriteToFile\" was called without its "
                             "argument \"FileNames\"."}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    std::vector<Value> out;
    std::vector<Value> in(row.nin, Value(TextList{}));
    try {
      WriteToFile_entry(ctx, row.nout, out, in);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), row.message);
    }
  }
}

TEST_F(ResultDir, EntryWritesTheFiles) {
  RunRecord state = small_run();
  const FunctionEntry table[] = {kSimdriverRow};
  MainInfo program{};
  program.functions = table;
  CallContext ctx{state, program};
  std::vector<Value> out(1);
  WriteToFile_entry(ctx, 0, out, {TextList{"A"}, TextList{}});
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(files().size(), 5u);
  EXPECT_EQ(files()["LD"], "1.00000000\n1.00000000\n");
}

}  // namespace
}  // namespace simdriver
