// WriteToFile: which files appear, their exact bytes, safe replacement on failure, name checks.
#include "driver/write_to_file.h"

#include "driver/result_layout.h"
#include "driver/simdriver.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/error.h"

namespace simdriver {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// Runs each test in a fresh directory of its own and restores the working directory.
class ResultDir : public ::testing::Test {
 protected:
  // The code under test writes to relative names, so the test has to move into its directory.
  void SetUp() override {
    old_cwd_ = fs::current_path();
    std::string pattern = (fs::temp_directory_path() / "write_to_file_XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    dir_ = pattern;
    fs::current_path(dir_);
  }
  void TearDown() override {
    // Leaves the directory before deleting it, so that the process is not left in one that no
    // longer exists.
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }

  // Every entry of the directory, hidden ones included; a directory shows as "<dir>".
  Files files() const {
    // Comparing the whole map also catches files that should not be there, such as a temporary
    // left behind.
    Files found;
    for (const fs::directory_entry& e : fs::directory_iterator(dir_)) {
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

  // For tests that run several cases in the one directory.
  void clear() {
    for (const fs::directory_entry& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
  }

  static void put(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
  }

 private:
  fs::path old_cwd_;
  fs::path dir_;
};

// Each inner list is one column: two lists of three values make three rows and two columns.
ColumnMatrix columns(const std::vector<std::vector<double>>& cols) {
  ColumnMatrix m;
  for (const auto& c : cols) m.append_column(c);
  return m;
}

// The first row sets the width, and set_row gets a bare pointer, so the inner lists must all have
// the same length.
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
  // A name written twice stands here twice, which the directory cannot show.
  std::vector<std::string> names;
};

// Outputs A (required), B (not required), Time (required, later replaced), D (its flag
// missing from the short OPREQUIRED); three rows held, two recorded; state H has a zero
// diagonal with other entries; INTEGRATEDL has three columns and INTEGRATEDD none.
TEST_F(ResultDir, WritesTheFilesInOrderWithTheirExactBytes) {
  RunState state;
  // Three flags for four names, so D has none.
  state.OPREQUIRED = {1, 0, 1};
  // The row of 99s lies beyond NextRow and must not show up in a file. 1e-7 is there to be rounded
  // to 0.000000.
  state.DATA = rows_of({{0.5, 7, 12, 9}, {1e-7, 7, -0.25, 9}, {99, 99, 99, 99}});
  state.NextRow = 2;
  state.TIMEPOINTS = {0.25, 1.5, 0};
  state.LDCYCLE = {1, 1e-9, 0};
  // B has a peak and a trough, yet no B file may appear.
  state.DATAPEAKS = {{{36.5, 2}, {60.25, 3.125}}, {{1, 1}}, {}, {}};
  state.DATATROUGHS = {{}, {{1, 1}}, {{1.5, -0.25}}, {}};
  // The second row is {1, 0, 1}: the ones beside the zero diagonal must not select H.
  state.DOINTEGRATION = rows_of({{1, 0, 0}, {1, 0, 1}, {1, 0, 1}});
  state.INTEGRATEDL = columns({{1, 0, 10.5}, {2, 0, 20.5}, {3, 0, 30.5}});

  RecordingSink sink;
  WriteToFile(state, {"A", "B", "Time", "D"}, {"G", "H", "K"}, sink);

  // Time stands here twice: first as the third output, then as the time points, whose content is
  // the one that remains.
  EXPECT_EQ(sink.names, (std::vector<std::string>{"A", "APeaks", "ATroughs", "Time", "TimePeaks",
                                                  "TimeTroughs", "Time", "LD", "IntegratedLG",
                                                  "IntegratedLK"}));
  // IntegratedLG is the first row of INTEGRATEDL read across its three columns: 1, 2, 3.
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
  // The caller's state is cut to two rows but keeps all four columns, required or not.
  EXPECT_EQ(state.DATA.rows(), 2u);
  EXPECT_EQ(state.DATA.cols(), 4u);
  EXPECT_EQ(state.DATA.at(1, 2), -0.25);
  EXPECT_EQ(state.TIMEPOINTS, (std::vector<double>{0.25, 1.5}));
  // 1e-9 is rounded in the LD file alone; the state keeps the full value.
  EXPECT_EQ(state.LDCYCLE, (std::vector<double>{1, 1e-9}));
}

// No recorded row: value files, Time and LD are created empty, replacing old content.
// Output XPeaks replaces output X's peak file. Only INTEGRATEDD holds columns.
TEST_F(ResultDir, NoRecordedRowsGiveEmptyFilesAndLaterFilesReplaceEarlier) {
  put("Time", "old content that must go\n");
  RunState state;
  state.OPREQUIRED = {1, 1, 1};  // longer than the name list
  state.DATA = rows_of({{5, 6}, {7, 8}});
  state.NextRow = 0;
  state.TIMEPOINTS = {1, 2};
  state.LDCYCLE = {1, 0};
  // X's peak goes into XPeaks first. The output named XPeaks then writes its own values there, and
  // without rows that is nothing.
  state.DATAPEAKS = {{{3, 4}}, {}};
  state.DATATROUGHS = {{}, {}};
  state.DOINTEGRATION = rows_of({{1}});
  // One state over two columns. These are not cut to NextRow, so both values are written although
  // no row is recorded.
  state.INTEGRATEDD = columns({{1.5}, {-2}});

  // The overload without a sink, which goes through the real system calls.
  WriteToFile(state, {"X", "XPeaks"}, {"S"});

  EXPECT_EQ(files(), (Files{{"X", ""},
                            {"XPeaks", ""},
                            {"XTroughs", ""},
                            {"XPeaksPeaks", ""},
                            {"XPeaksTroughs", ""},
                            {"Time", ""},
                            {"LD", ""},
                            {"IntegratedDS", "1.500000\n-2.000000\n"}}));
  EXPECT_EQ(state.DATA.rows(), 0u);
  EXPECT_TRUE(state.TIMEPOINTS.empty());
  EXPECT_TRUE(state.LDCYCLE.empty());
}

// One output "A" recorded twice: A, APeaks, ATroughs, Time, LD.
RunState small_run() {
  // With one output the third file opened is ATroughs, the one the fault tests aim at. No state is
  // selected.
  RunState state;
  state.OPREQUIRED = {1};
  state.DATA = rows_of({{1}, {2}});
  state.NextRow = 2;
  state.TIMEPOINTS = {0.5, 1};
  state.LDCYCLE = {1, 1};
  state.DATAPEAKS = {{{0.5, 1}}};
  state.DATATROUGHS = {{{1, 2}}};
  return state;
}

// What must be on disk when the write of the third file fails.
const Files kFirstTwo = {{"A", "1.000000\n2.000000\n"}, {"APeaks", "0.500000 1.000000\n"}};

// Which call fails, on the third file opened, and how.
enum class Fault { kNone, kOpen, kWrite, kDevFull, kClose, kRename, kShortWrites };

// Assigning {fault} to the plan puts the other members back to these defaults, so a case starts
// with no file opened.
struct FaultPlan {
  Fault fault = Fault::kNone;
  int fail_on = 3;
  // Counts opened files, from 1 for the first.
  int opens = 0;
  // Set once the first half of a failing write has gone through.
  bool wrote_part = false;
};
// The calls are plain function pointers, so the plan they follow lives here.
FaultPlan plan;

// Stays true from the third open to the next one, so the write, close and rename of that file see
// it too.
bool faulty_file() { return plan.opens == plan.fail_on; }

int fake_open(const char* path, int flags, mode_t mode) {
  // Counted before the test, so a refused open counts as well.
  ++plan.opens;
  if (faulty_file() && plan.fault == Fault::kOpen) {
    errno = EACCES;
    return -1;
  }
  // The real file is created first; in the full-device case dup2 then points the same descriptor
  // at /dev/full. The empty temporary remains for write_file to remove.
  const int fd = ::open(path, flags, mode);
  if (fd >= 0 && faulty_file() && plan.fault == Fault::kDevFull) {
    // The temporary exists on disk, but its writes meet the kernel's own ENOSPC.
    const int full = ::open("/dev/full", O_WRONLY);
    if (full >= 0) {
      ::dup2(full, fd);
      ::close(full);
    }
  }
  return fd;
}

ssize_t fake_write(int fd, const void* data, std::size_t count) {
  // Applies to all files, not just the third: the 18 bytes of file A take six writes.
  if (plan.fault == Fault::kShortWrites) return ::write(fd, data, count < 3 ? count : 3);
  if (faulty_file() && plan.fault == Fault::kWrite) {
    if (!plan.wrote_part) {
      plan.wrote_part = true;
      // Half the bytes, rounded up so that it is never 0 for a non-empty write: 9 of 18. The next
      // call fails, with part of the text already in the temporary.
      return ::write(fd, data, (count + 1) / 2);
    }
    errno = ENOSPC;
    return -1;
  }
  return ::write(fd, data, count);
}

int fake_close(int fd) {
  // The descriptor is really closed before the failure is reported, so the test leaks none.
  const int rc = ::close(fd);
  if (faulty_file() && plan.fault == Fault::kClose) {
    errno = EIO;
    return -1;
  }
  return rc;
}

int fake_rename(const char* from, const char* to) {
  // The real rename is left out, so the temporary is still there and the target untouched.
  if (faulty_file() && plan.fault == Fault::kRename) {
    errno = EXDEV;
    return -1;
  }
  return ::rename(from, to);
}

// unlink is the real one, so the tests see whether write_file cleans up after itself.
constexpr SystemCalls kFakeCalls = {fake_open, fake_write, fake_close, fake_rename, ::unlink};

TEST_F(ResultDir, ShortWritesStillGiveCompleteFiles) {
  plan = {Fault::kShortWrites};
  RunState state = small_run();
  ResultSink sink(kFakeCalls);
  WriteToFile(state, {"A"}, {}, sink);
  // Same bytes as with full writes: the pieces must join without gaps or repeats.
  Files expected = kFirstTwo;
  expected["ATroughs"] = "1.000000 2.000000\n";
  expected["Time"] = "0.500000\n1.000000\n";
  expected["LD"] = "1.00000000\n1.00000000\n";
  EXPECT_EQ(files(), expected);
}

// A failure on the third file: the first two complete, the third absent or its old content
// intact, nothing after it, no temporary left, and the message names the file and reason.
TEST_F(ResultDir, FailedWriteLeavesEarlierFilesCompleteAndNoTemporary) {
  struct Row {
    const char* label;
    Fault fault;
    int error;
  };
  const Row rows[] = {{"open refused", Fault::kOpen, EACCES},
                      {"write fails after a partial write", Fault::kWrite, ENOSPC},
                      {"kernel full device", Fault::kDevFull, ENOSPC},
                      {"close reports a delayed error", Fault::kClose, EIO},
                      {"rename fails", Fault::kRename, EXDEV}};
  for (const Row& row : rows) {
    // Left out where the system has no writable /dev/full.
    if (row.fault == Fault::kDevFull && ::access("/dev/full", W_OK) != 0) continue;
    // Without an old ATroughs none may appear; with one, its content must survive.
    for (bool old_file : {false, true}) {
      SCOPED_TRACE(std::string(row.label) + (old_file ? ", old ATroughs" : ", no ATroughs"));
      clear();
      if (old_file) put("ATroughs", "old\n");
      // The plan is shared by all cases, so the counts of the case before must be reset.
      plan = {row.fault};
      // A fresh state for each case, because WriteToFile may cut the one it is given.
      RunState state = small_run();
      ResultSink sink(kFakeCalls);
      try {
        WriteToFile(state, {"A"}, {}, sink);
        ADD_FAILURE() << "no error";
      } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  std::string("cannot write result file \"ATroughs\": ") + std::strerror(row.error));
      }
      Files expected = kFirstTwo;
      if (old_file) expected["ATroughs"] = "old\n";
      // No Time or LD shows that the run stopped at the failure, and no entry starting with
      // ".ATroughs.tmp." shows that the temporary is gone.
      EXPECT_EQ(files(), expected);
    }
  }
}

TEST_F(ResultDir, DirectoryInTheWayStopsTheRunWithTheSystemsReason) {
  // The temporary has another name and is written without trouble; the rename onto the directory
  // is what fails.
  fs::create_directory("Time");
  RunState state = small_run();
  try {
    WriteToFile(state, {"A"}, {});
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              std::string("cannot write result file \"Time\": ") + std::strerror(EISDIR));
  }
  Files expected = kFirstTwo;
  // ATroughs comes before Time and is complete. LD would come after it and is missing.
  expected["ATroughs"] = "1.000000 2.000000\n";
  expected["Time"] = "<dir>";
  EXPECT_EQ(files(), expected);
}

// Tries each name twice, as the second output and as the second state, since both kinds share one
// rule but report different files and lines.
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
  // Begins with the quote that closes the name, so a full message is the place, the shown name and
  // this text.
  const std::string rule =
      "\" cannot be a result file name (it must not be empty, \".\" or \"..\", or contain \"/\" "
      "or a NUL byte)";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    RunState state;
    state.OPREQUIRED = {1, row.selected ? 1.0 : 0.0};
    // The second row keeps its 1 off the diagonal, so the rows that are not selected also show
    // that it does not count.
    state.DOINTEGRATION = rows_of({{1, 0}, {1, row.selected ? 1.0 : 0.0}});
    // As an output name, with the good state names.
    auto check_output = [&] {
      // The bad name is the second one, so the message must give the second line number, 74.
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
  RunState state;
  // One flag for two names: "a/b" would be refused if it were looked at.
  state.OPREQUIRED = {1};
  EXPECT_NO_THROW(check_result_names(state, {"ok", "a/b"}, {1, 2}, "m.out", {}, {}, "m.sts"));
}

TEST(WriteToFileEntry, ChecksCountsOutputsFirst) {
  RunState state;
  const FunctionEntry table[] = {kSimdriverFunction};
  MainInfo program{};
  program.functions = table;
  CallContext ctx{&state, program};
  const std::string head =
      "Run-time Error: File: simdriver/WriteToFile Line: 101 Column: 1 The function "
      "\"simdriver/WriteToFile\" was called with more than the declared number of ";
  struct Row {
    int nout;
    std::size_t nin;
    std::string message;
  };
  // The row with one output and three inputs breaks both limits and expects the message about
  // outputs, which fixes the order. With no inputs the error names the first missing argument
  // instead of a count.
  const Row rows[] = {{1, 2, head + "outputs (0)."},
                      {0, 3, head + "inputs (2)."},
                      {1, 3, head + "outputs (0)."},
                      {0, 0, "The function \"simdriver/WriteToFile\" was called without its "
                             "argument \"FileNames\"."}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    std::vector<Value> out;
    // The inputs have the right type, so nothing but their number can be wrong.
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
  RunState state = small_run();
  const FunctionEntry table[] = {kSimdriverFunction};
  MainInfo program{};
  program.functions = table;
  CallContext ctx{&state, program};
  // Starts with one entry to show that the call empties the list.
  std::vector<Value> out(1);
  WriteToFile_entry(ctx, 0, out, {TextList{"A"}, TextList{}});
  EXPECT_TRUE(out.empty());
  // A, APeaks, ATroughs, Time and LD.
  EXPECT_EQ(files().size(), 5u);
  EXPECT_EQ(files()["LD"], "1.00000000\n1.00000000\n");
}

}  // namespace
}  // namespace simdriver
