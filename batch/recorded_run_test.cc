// A run directory read as its record says it was made: after the inputs there change, with
// the name files no longer matching, with no record, and with a record of another format.
#include "batch/recorded_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "driver/program.h"
#include "platform/error.h"
#include "results/atomic_write.h"
#include "tests/support/temp_dir.h"

namespace simdriver::batch {
namespace {

namespace fs = std::filesystem;

// Built on the first call and kept for the whole test program, so the tests share one MainInfo and
// the returned reference stays valid.
const MainInfo& program() {
  static const MainInfo info = main_info(SIMDRIVER_BUILD_MODELS_DIR);
  return info;
}

// Read in binary so that the text comes back byte for byte. A file that cannot be opened gives an
// empty string, which the callers' searches then report as a missing match.
std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The stream is a temporary, closed at the end of the statement, so the text is in the file before
// the next step reads it.
void append(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::app) << text;
}

// The entrained example shortened to three days, run at tolerances of its own, in a fresh
// directory, its record written as simdriver writes it.
class RecordedDirectory {
 public:
  // Makes real results rather than a mock-up: it copies the three inputs, integrates, and writes
  // the files with their record, so a case starts from what a finished run leaves behind.
  RecordedDirectory() : dir_("simdriver-recorded") {
    for (const char* ext : {".vals", ".int", ".ops"})
      fs::copy_file(fs::path(SIMDRIVER_EXAMPLES_DIR) / "entrained" / ("tamzel03_b" + std::string(ext)),
                    dir_.path() / ("tamzel03_b" + std::string(ext)));
    // Appended lines win over the example's own, since the last line for a name counts. The run
    // length becomes 48 + 24 = 72 h.
    append(file(".vals"), "switch_time=48\nextra_dark_time=24\n");
    // These must differ from the default tolerances; with equal ones a test could not tell whether
    // a value came from the record.
    RunSettings tight;
    tight.RelTol = 1e-4;
    tight.AbsTol = 1e-6;
    simdriver::Run run(program(), tight);
    run.prepare(read_run_inputs(program(), path()));
    run.integrate();
    ResultSink sink(path());
    const RunRecord record = run.record("simdriver");
    run.write(sink, &record);
  }
  std::string path() const { return dir_.path().string(); }
  fs::path file(const std::string& extension) const { return dir_.path() / ("tamzel03_b" + extension); }

 private:
  test_support::TempDir dir_;
};

TEST(PrepareAsRecorded, DescribesTheRunThatMadeTheResults) {
  struct Case {
    const char* label;
    std::function<void(const RecordedDirectory&)> change;
    std::vector<std::string> changed;
    double tmax;  // the run as the summary prepares it
    double RelTol;
    bool recorded;
  };
  // The 72 h are the recorded 48 + 24. Only the case without a record takes up the edited
  // switch_time, and gets 96 + 24 = 120 h and the default relative tolerance 0.01.
  const std::vector<Case> cases = {
      {"as the run left it", [](const RecordedDirectory&) {}, {}, 72, 1e-4, true},
      {"the .vals edited since: the record's settings, the .vals named",
       [](const RecordedDirectory& d) { append(d.file(".vals"), "switch_time=96\n"); },
       {"tamzel03_b.vals"}, 72, 1e-4, true},
      {"the selection and the outputs removed: both named, in the order read",
       [](const RecordedDirectory& d) {
         // Removed in the opposite order to the one expected below, so the list can only match if
         // it follows the order of reading.
         fs::remove(d.file(".ops"));
         fs::remove(d.file(".int"));
       },
       {"tamzel03_b.int", "tamzel03_b.ops"}, 72, 1e-4, true},
      {"a name file put in the run directory with the same bytes: no change",
       [](const RecordedDirectory& d) {
         // The file is now found in another place than at the time of the run. Nothing may be
         // listed, because the bytes count and not the path.
         fs::copy_file(fs::path(SIMDRIVER_BUILD_MODELS_DIR) / "tamzel03_b.ldt", d.file(".ldt"));
       },
       {}, 72, 1e-4, true},
      {"no record: the inputs there now, at simdriver's own tolerances",
       [](const RecordedDirectory& d) {
         fs::remove(fs::path(d.path()) / std::string(kRunRecordName));
         append(d.file(".vals"), "switch_time=96\n");
       },
       {}, 120, 0.01, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new directory for each case, at the cost of a run, so that one case's change cannot reach
    // the next.
    const RecordedDirectory d;
    c.change(d);
    // Prepared with default settings, so a RelTol of 1e-4 below can only have come from the
    // record.
    simdriver::Run run(program());
    const RecordedRun made = prepare_as_recorded(run, program(), d.path());
    EXPECT_EQ(made.record.has_value(), c.recorded);
    EXPECT_EQ(made.changed, c.changed);
    EXPECT_EQ(run.tmax(), c.tmax);
    EXPECT_EQ(run.settings().RelTol, c.RelTol);
    EXPECT_EQ(made.made_by().starts_with("simdriver "), c.recorded) << made.made_by();
    const std::vector<std::string> warnings = made.warnings();
    if (!c.recorded) {
      // An ASSERT, because the next line indexes the first warning.
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_TRUE(warnings[0].starts_with("these results are of unknown provenance")) << warnings[0];
    } else if (c.changed.empty()) {
      EXPECT_TRUE(warnings.empty());
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      std::string names;
      for (const std::string& n : c.changed) names += (names.empty() ? "" : ", ") + n;
      EXPECT_EQ(warnings[0], "the inputs changed since these results were written: " + names);
    }
  }
}

TEST(PrepareAsRecorded, StopsWhereTheRecordCannotBeTaken) {
  struct Case {
    const char* label;
    std::function<void(const RecordedDirectory&)> change;
    std::string message;  // a part of the Error's
  };
  // Swaps the first occurrence of a text in the record. The search has to succeed: otherwise the
  // case would run on an unchanged record and test nothing.
  const auto rewrite_record = [](const RecordedDirectory& d, const std::string& from, const std::string& to) {
    const fs::path record = fs::path(d.path()) / std::string(kRunRecordName);
    std::string text = contents(record);
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    std::ofstream(record, std::ios::trunc) << text;
  };
  const std::vector<Case> cases = {
      {"an output renamed in an .out put in the run directory",
       [](const RecordedDirectory& d) {
         std::string out = contents(fs::path(SIMDRIVER_BUILD_MODELS_DIR) / "tamzel03_b.out");
         // The commas are part of the search so that only the whole name matches, not the end of
         // production_MnPo. The six characters replaced are the name's four and both commas.
         const std::size_t at = out.find(",MnPo,");
         ASSERT_NE(at, std::string::npos);
         out.replace(at, 6, ",MnPoRenamed,");
         std::ofstream(d.file(".out")) << out;
       },
       "output 7 is \"MnPo\", which"},
      {"a record of another format",
       [&](const RecordedDirectory& d) { rewrite_record(d, "format = 1\n", "format = 2\n"); },
       "line 4: a record of format 2"},
      {"a setting the record makes that gives another run length",
       [&](const RecordedDirectory& d) { rewrite_record(d, "run_length_h = 72\n", "run_length_h = 73\n"); },
       "do not give the environment values and run length it records"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const RecordedDirectory d;
    c.change(d);
    simdriver::Run run(program());
    // Only an Error is caught; another type of exception leaves the test body, and the test
    // framework reports it as a failure.
    try {
      prepare_as_recorded(run, program(), d.path());
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      // Whatever the cause, the message has to name the record file too, so that a user knows
      // where to look.
      EXPECT_NE(std::string(e.what()).find(".simdriver-run"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace simdriver::batch
