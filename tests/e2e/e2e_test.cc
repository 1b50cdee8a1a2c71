// End-to-end runs of the simdriver binary in fresh run directories, checked file by file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr int kStates = 83;
constexpr std::size_t kOutputs = 251;
// The nuclear ox copies: with their transfer rate 0 each grows at its constant production
// rate, exactly linear in time, which gives the light/dark integrals a closed form.
constexpr int kMnPoox = 74;
constexpr int kMnPtox = 75;

const std::regex kF6("-?[0-9]+\\.[0-9]{6}");
const std::regex kF6Pair("-?[0-9]+\\.[0-9]{6} -?[0-9]+\\.[0-9]{6}");
const std::regex kF8("-?[0-9]+\\.[0-9]{8}");

std::string f6(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", v);
  return buf;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}


std::vector<double> numbers(const std::vector<std::string>& lines) {
  std::vector<double> values;
  for (const std::string& line : lines) values.push_back(std::stod(line));
  return values;
}

// The light schedule and run length. Every environment value is named, so none keeps its
// default of 1 (a phase offset of 1, a pulse window at 1).
struct Schedule {
  double cycle_period = 24;
  double light_duration = 12;
  double switch_time = 24;
  double constant_light_length = 0;
  double light_level = 1;
  double constant_light_factor = 1;
  double pulse_start = 0;
  double pulse_end = 0;
  double pulse_level = 0;
  double extra_dark_time = 0;

  double tmax() const { return (switch_time + constant_light_length) + extra_dark_time; }
  std::string vals() const {
    std::ostringstream s;
    s.precision(17);
    s << "cycle_period=" << cycle_period << "\nlight_duration=" << light_duration
      << "\nphase_offset=0\nswitch_time=" << switch_time
      << "\nconstant_light_length=" << constant_light_length << "\nlight_level=" << light_level
      << "\nconstant_light_factor=" << constant_light_factor << "\npulse_start=" << pulse_start
      << "\npulse_end=" << pulse_end << "\npulse_level=" << pulse_level
      << "\nextra_dark_time=" << extra_dark_time
      << "\nperturbed_parameter=0\nperturbation_factor=1\nperturbation_start=0"
         "\nperturbation_end=0\n";
    return s.str();
  }
};

// A state that the run makes linear in time: start value plus production rate times t.
struct LinearState {
  int state;  // 1-based position
  double start;
  double rate;
  double at(double t) const { return start + rate * t; }
  std::string vals() const {
    const char* name = state == kMnPoox ? "MnPoox" : "MnPtox";
    const char* production = state == kMnPoox ? "trPoox" : "trPtox";
    std::ostringstream s;
    s.precision(17);
    s << name << "=" << start << "\n" << production << "=" << rate << "\n";
    return s.str();
  }
};

// The .int matrix with ones at the given 1-based (row, column) entries.
std::string selection_matrix(const std::vector<std::pair<int, int>>& nonzeros) {
  std::vector<std::vector<int>> m(kStates, std::vector<int>(kStates, 0));
  for (const auto& [row, column] : nonzeros) m[row - 1][column - 1] = 1;
  std::string text;
  for (const auto& row : m) {
    for (int j = 0; j < kStates; ++j) text += (j ? " " : "") + std::to_string(row[j]);
    text += "\n";
  }
  return text;
}

using RunResult = test_support::ProcessResult;

// A fresh run directory under a scratch root that also takes the run's stdout and stderr;
// a failed test leaves it behind for a look.
class RunDir {
 public:
  RunDir() : root_("simdriver-e2e", true) { fs::create_directory(dir()); }

  fs::path dir() const { return root_ / "run"; }

  void write(const std::string& name, const std::string& text) const {
    std::ofstream(dir() / name, std::ios::binary) << text;
  }
  // The three inputs a run directory needs; the name files come from the search directory.
  void write_inputs(const std::string& vals, const std::vector<std::pair<int, int>>& selection,
                    const std::vector<int>& ops) const {
    write("tamzel03_b.vals", vals);
    write("tamzel03_b.int", selection_matrix(selection));
    std::string text;
    for (int k : ops) text += std::to_string(k) + "\n";
    write("tamzel03_b.ops", text);
  }

  RunResult run() const { return test_support::run_program(SIMDRIVER_BINARY, dir(), root_.path()); }

  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir())) names.insert(entry.path().filename());
    return names;
  }
  bool has(const std::string& name) const { return fs::exists(dir() / name); }

  // The lines of a result file, each of which must end in a line end.
  std::vector<std::string> lines(const std::string& name) const {
    const std::string text = read_text(dir() / name);
    std::vector<std::string> result;
    std::size_t begin = 0;
    while (begin < text.size()) {
      const std::size_t end = text.find('\n', begin);
      if (end == std::string::npos) {
        ADD_FAILURE() << name << ": the last line has no line end";
        result.push_back(text.substr(begin));
        break;
      }
      result.push_back(text.substr(begin, end - begin));
      begin = end + 1;
    }
    return result;
  }

 private:
  test_support::TempDir root_;
};

// Every line of the file matches the pattern; names the first that does not.
void expect_lines_match(const RunDir& run, const std::string& name, const std::regex& pattern) {
  const std::vector<std::string> lines = run.lines(name);
  for (std::size_t r = 0; r < lines.size(); ++r) {
    if (!std::regex_match(lines[r], pattern)) {
      ADD_FAILURE() << name << " line " << r + 1 << " is \"" << lines[r] << "\"";
      return;
    }
  }
}

// The recorded times of a run that reached its end: after 0, increasing, steps of at most
// an hour (plus the rounding of "%f"), the last one tmax itself.
void expect_time_rows(const std::vector<std::string>& time_lines, double tmax) {
  ASSERT_FALSE(time_lines.empty());
  const std::vector<double> t = numbers(time_lines);
  EXPECT_GT(t.front(), 0) << "first recorded time";
  EXPECT_LE(t.front(), 1 + 1e-6) << "first step from 0";
  for (std::size_t r = 1; r < t.size(); ++r) {
    EXPECT_GT(t[r], t[r - 1]) << "Time line " << r + 1;
    EXPECT_LE(t[r] - t[r - 1], 1 + 2e-6) << "step ending at Time line " << r + 1;
  }
  EXPECT_EQ(time_lines.back(), f6(tmax)) << "last recorded time";
}

struct Phases {
  std::vector<double> light;
  std::vector<double> dark;
};

// The light- and dark-phase trapezoid sums of `value` over the recorded rows: a step is
// added before the switch test of its end row, so it counts towards the phase in force at
// its start; the run's end closes the running phase only when its last two rows agree.
Phases phase_integrals(const std::vector<double>& t, const std::vector<double>& ld,
                       const std::function<double(double)>& value) {
  Phases phases;
  double running = 0;
  for (std::size_t r = 1; r < t.size(); ++r) {
    running += (value(t[r - 1]) + value(t[r])) / 2 * (t[r] - t[r - 1]);
    const bool light_now = ld[r] != 0, light_before = ld[r - 1] != 0;
    if (light_now && !light_before) {
      phases.dark.push_back(running);
      running = 0;
    } else if (!light_now && light_before) {
      phases.light.push_back(running);
      running = 0;
    }
  }
  const std::size_t n = t.size();
  if (n >= 2 && ld[n - 1] != 0 && ld[n - 2] != 0) phases.light.push_back(running);
  if (n >= 2 && ld[n - 1] == 0 && ld[n - 2] == 0) phases.dark.push_back(running);
  return phases;
}

// The written integrals against the recomputed ones; the recomputation works from times
// rounded to six decimals, hence the relative tolerance.
void expect_integrals(const RunDir& run, const std::string& file,
                      const std::vector<double>& expected) {
  SCOPED_TRACE(file);
  if (expected.empty()) {
    EXPECT_FALSE(run.has(file)) << "no phase of this kind was closed";
    return;
  }
  ASSERT_TRUE(run.has(file));
  expect_lines_match(run, file, kF6);
  const std::vector<double> written = numbers(run.lines(file));
  ASSERT_EQ(written.size(), expected.size());
  for (std::size_t c = 0; c < written.size(); ++c)
    EXPECT_NEAR(written[c], expected[c], 1e-5 * std::fabs(expected[c]) + 2e-6) << "phase " << c + 1;
}

// The turning points that the rule table gives for the written values: the previous row is
// reported as a trough when the direction of change rises, as a peak when it falls.
struct TurningPoints {
  std::vector<std::string> peaks;
  std::vector<std::string> troughs;
};
TurningPoints turning_points(const std::vector<std::string>& time_lines,
                             const std::vector<std::string>& value_lines) {
  const std::vector<double> v = numbers(value_lines);
  TurningPoints found;
  int last_direction = 0;
  for (std::size_t r = 1; r < v.size(); ++r) {
    const int direction = v[r] > v[r - 1] ? 1 : v[r] < v[r - 1] ? -1 : 0;
    const std::string row = time_lines[r - 1] + " " + value_lines[r - 1];
    if (r >= 2 && direction > last_direction) found.troughs.push_back(row);
    if (r >= 2 && direction < last_direction) found.peaks.push_back(row);
    last_direction = direction;
  }
  return found;
}

// Reference parameters under 12 h light : 12 h dark for three days: a run that oscillates.
class OscillatingRun : public ::testing::Test {
 protected:
  // MnPo, McPo, the Po mRNA production rate (which jumps with the light) and nuclear C.
  static inline const std::vector<std::pair<int, std::string>> kRequired = {
      {7, "MnPo"}, {8, "McPo"}, {73, "Cn"}, {82, "production_MnPo"}};
  static inline const Schedule kSchedule{.switch_time = 72, .light_level = 0.1};

  static void SetUpTestSuite() {
    run_ = new RunDir;
    std::vector<int> ops;
    for (const auto& [k, name] : kRequired) ops.push_back(k);
    run_->write_inputs(read_text(fs::path(E2E_FIXTURES_DIR) / "reference.vals") + kSchedule.vals(),
                       {{7, 7}}, ops);
    result_ = new RunResult(run_->run());
  }
  static void TearDownTestSuite() {
    delete result_;
    delete run_;
  }
  void SetUp() override {
    ASSERT_EQ(result_->status, 0) << result_->err;
  }

  static inline RunDir* run_ = nullptr;
  static inline RunResult* result_ = nullptr;
};

TEST_F(OscillatingRun, ResultFilesHaveTheirLineFormats) {
  for (const auto& [k, name] : kRequired) {
    expect_lines_match(*run_, name, kF6);
    expect_lines_match(*run_, name + "Peaks", kF6Pair);
    expect_lines_match(*run_, name + "Troughs", kF6Pair);
  }
  expect_lines_match(*run_, "Time", kF6);
  expect_lines_match(*run_, "LD", kF8);
  for (const std::string& line : run_->lines("LD"))
    EXPECT_TRUE(line == "0.00000000" || line == "0.10000000") << "LD line " << line;
  expect_lines_match(*run_, "IntegratedLMnPo", kF6);
  expect_lines_match(*run_, "IntegratedDMnPo", kF6);
}

TEST_F(OscillatingRun, TimeFollowsTheAcceptedStepsAndEveryRowFileMatchesIt) {
  const std::vector<std::string> time = run_->lines("Time");
  expect_time_rows(time, kSchedule.tmax());
  EXPECT_EQ(run_->lines("LD").size(), time.size()) << "LD";
  for (const auto& [k, name] : kRequired) EXPECT_EQ(run_->lines(name).size(), time.size()) << name;
}

TEST_F(OscillatingRun, PeaksAndTroughsAreTheTurningPointsOfTheWrittenValues) {
  const std::vector<std::string> time = run_->lines("Time");
  std::size_t reports = 0;
  for (const auto& [k, name] : kRequired) {
    SCOPED_TRACE(name);
    const std::vector<std::string> values = run_->lines(name);
    ASSERT_EQ(values.size(), time.size());
    // Where two neighbouring rows print alike, the written text cannot tell the direction.
    for (std::size_t r = 1; r < values.size(); ++r)
      ASSERT_NE(values[r], values[r - 1]) << "rows " << r << " and " << r + 1 << " print alike";
    const TurningPoints expected = turning_points(time, values);
    EXPECT_EQ(run_->lines(name + "Peaks"), expected.peaks);
    EXPECT_EQ(run_->lines(name + "Troughs"), expected.troughs);
    reports += expected.peaks.size() + expected.troughs.size();
  }
  EXPECT_GE(reports, 3 * 2 * kRequired.size()) << "three days of oscillation";
}

// Only required outputs and states with a nonzero diagonal get files, and a result file
// left by an earlier run is replaced.
TEST(ResultFiles, ExactlyTheRequiredOutputsAndSelectedStatesGetFiles) {
  RunDir run;
  const Schedule schedule{.cycle_period = 4, .light_duration = 2, .switch_time = 6};
  // Output 228 (MnPtox) is not required; states 1 and 75 have nonzero entries off a zero diagonal.
  run.write_inputs(LinearState{kMnPoox, 1, 0.5}.vals() + LinearState{kMnPtox, 2, 0.25}.vals() +
                       schedule.vals(),
                   {{kMnPoox, kMnPoox}, {kMnPtox, kMnPoox}, {1, 2}}, {7, 222});
  run.write("Time", "stale\n");
  const RunResult result = run.run();
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  const std::set<std::string> expected = {
      "tamzel03_b.vals", "tamzel03_b.int", "tamzel03_b.ops", "MnPo",  "MnPoPeaks",
      "MnPoTroughs",     "MnPoox",         "MnPooxPeaks",    "MnPooxTroughs", "Time",
      "LD",              "IntegratedLMnPoox", "IntegratedDMnPoox", ".simdriver-run"};
  EXPECT_EQ(run.files(), expected);
  expect_time_rows(run.lines("Time"), schedule.tmax());
}

struct IntegralCase {
  const char* label;
  Schedule schedule;
  std::size_t light_phases;
  std::size_t dark_phases;
  const char* level_seen;  // an LD line that the run must record
};
void PrintTo(const IntegralCase& c, std::ostream* os) { *os << c.label; }

class LinearStateIntegrals : public ::testing::TestWithParam<IntegralCase> {};

// A state that grows as 1 + 0.5 t, integrated alone, against the trapezoid sums over the
// written rows.
TEST_P(LinearStateIntegrals, MatchTheTrapezoidSumsOverTheWrittenRows) {
  const IntegralCase& c = GetParam();
  const LinearState ox{kMnPoox, 1, 0.5};
  RunDir run;
  run.write_inputs(ox.vals() + c.schedule.vals(), {{kMnPoox, kMnPoox}}, {222});
  const RunResult result = run.run();
  ASSERT_EQ(result.status, 0) << result.err;

  const std::vector<std::string> time = run.lines("Time");
  expect_time_rows(time, c.schedule.tmax());
  const std::vector<std::string> ld_lines = run.lines("LD");
  ASSERT_EQ(ld_lines.size(), time.size());
  EXPECT_NE(std::find(ld_lines.begin(), ld_lines.end(), c.level_seen), ld_lines.end())
      << "no recorded row has the light level " << c.level_seen;

  const Phases expected =
      phase_integrals(numbers(time), numbers(ld_lines), [&](double t) { return ox.at(t); });
  EXPECT_EQ(expected.light.size(), c.light_phases) << "light phases recorded";
  EXPECT_EQ(expected.dark.size(), c.dark_phases) << "dark phases recorded";
  expect_integrals(run, "IntegratedLMnPoox", expected.light);
  expect_integrals(run, "IntegratedDMnPoox", expected.dark);
}

INSTANTIATE_TEST_SUITE_P(
    Schedules, LinearStateIntegrals,
    ::testing::Values(
        // 3 h light : 3 h dark to 20 h, then dark to 21.5 h: the run ends inside a dark phase.
        IntegralCase{"SeveralSwitchesEndingInTheDark",
                     {.cycle_period = 6, .light_duration = 3, .switch_time = 20,
                      .extra_dark_time = 1.5},
                     4, 4, "0.00000000"},
        // A pulse over the final darkness from 21 h: the run ends inside a light phase.
        IntegralCase{"EndingInsideALightPulse",
                     {.cycle_period = 6, .light_duration = 3, .switch_time = 20,
                      .pulse_start = 21, .pulse_end = 100, .pulse_level = 0.5,
                      .extra_dark_time = 2},
                     5, 4, "0.50000000"},
        // A pulse of half light from 8 h to 10 h splits the dark phase from 6 h to 12 h.
        IntegralCase{"PulseSplitsADarkPhase",
                     {.cycle_period = 12, .light_duration = 6, .switch_time = 24,
                      .pulse_start = 8, .pulse_end = 10, .pulse_level = 0.5},
                     3, 3, "0.50000000"},
        // Constant light at a quarter of the level from 9 h joins the light phase of 6 h to 9 h.
        IntegralCase{"ConstantLightJoinsTheLastCycledLight",
                     {.cycle_period = 6, .light_duration = 3, .switch_time = 9,
                      .constant_light_length = 4, .constant_light_factor = 0.25,
                      .extra_dark_time = 3},
                     2, 2, "0.25000000"},
        // A pulse over the whole run: one light phase and no dark-phase file.
        IntegralCase{"AllLight",
                     {.switch_time = 5, .pulse_start = 0, .pulse_end = 100, .pulse_level = 1},
                     1, 0, "1.00000000"},
        // A light level of 0 is darkness: one dark phase and no light-phase file.
        IntegralCase{"LightLevelZeroIsAllDark",
                     {.cycle_period = 6, .light_duration = 3, .switch_time = 10,
                      .light_level = 0},
                     0, 1, "0.00000000"}),
    [](const ::testing::TestParamInfo<IntegralCase>& info) { return info.param.label; });

// The group of MnPoox integrates the lower of MnPoox (1 + t) and MnPtox (5 + 0.2 t), which
// cross at 5 h; MnPtox, selected only off its zero diagonal, gets no files.
TEST(GroupIntegrals, IntegrateTheLowerStateAtEachRow) {
  const LinearState a{kMnPoox, 1, 1};
  const LinearState b{kMnPtox, 5, 0.2};
  const Schedule schedule{.cycle_period = 4, .light_duration = 2, .switch_time = 10};
  RunDir run;
  run.write_inputs(a.vals() + b.vals() + schedule.vals(),
                   {{kMnPoox, kMnPoox}, {kMnPoox, kMnPtox}, {kMnPtox, kMnPoox}}, {222});
  const RunResult result = run.run();
  ASSERT_EQ(result.status, 0) << result.err;

  const std::vector<double> t = numbers(run.lines("Time"));
  const std::vector<double> ld = numbers(run.lines("LD"));
  ASSERT_EQ(ld.size(), t.size());
  const Phases expected =
      phase_integrals(t, ld, [&](double u) { return std::min(a.at(u), b.at(u)); });
  // Dark from 10 h, the last row: its step closes the third light phase and the end of the
  // run appends nothing.
  EXPECT_EQ(expected.light.size(), 3u);
  EXPECT_EQ(expected.dark.size(), 2u);
  expect_integrals(run, "IntegratedLMnPoox", expected.light);
  expect_integrals(run, "IntegratedDMnPoox", expected.dark);
  EXPECT_FALSE(run.has("IntegratedLMnPtox"));
  EXPECT_FALSE(run.has("IntegratedDMnPtox"));
}

// Rv feeding its own growth (a negative dimerisation rate) goes to infinity near 0.5 h, long
// before the run's 5 h: the integration fails, and the rows recorded up to there are written.
TEST(FailedIntegration, WritesWhatItRecordedAndNamesTheTimeReached) {
  const LinearState ox{kMnPoox, 1, 1};
  const Schedule schedule{.switch_time = 5};
  RunDir run;
  run.write_inputs("Rv=1\narv_Rv=-1\n" + ox.vals() + schedule.vals(), {{kMnPoox, kMnPoox}},
                   {13, 15});
  const RunResult result = run.run();
  EXPECT_NE(result.status, 0);

  const std::vector<std::string> time_lines = run.lines("Time");
  ASSERT_GE(time_lines.size(), 2u);
  const std::vector<double> t = numbers(time_lines);
  // The steps shrink to nothing at the end, so neighbouring times may print alike.
  for (std::size_t r = 1; r < t.size(); ++r) EXPECT_GE(t[r], t[r - 1]) << "Time line " << r + 1;
  EXPECT_LT(t.back(), schedule.tmax());

  std::smatch reached;
  ASSERT_TRUE(std::regex_search(result.err, reached, std::regex("t = ([-+0-9.eE]+)")))
      << result.err;
  EXPECT_EQ(f6(std::stod(reached[1])), time_lines.back()) << result.err;

  EXPECT_EQ(run.lines("LD").size(), t.size());
  for (const char* name : {"Rv", "RvRv"}) {
    EXPECT_EQ(run.lines(name).size(), t.size()) << name;
    EXPECT_TRUE(run.has(std::string(name) + "Peaks")) << name;
    EXPECT_TRUE(run.has(std::string(name) + "Troughs")) << name;
  }
  // All in light: the end of the run closes the one light phase over the recorded rows.
  expect_integrals(run, "IntegratedLMnPoox",
                   phase_integrals(t, numbers(run.lines("LD")),
                                   [&](double u) { return ox.at(u); }).light);
}

struct DisplayCase {
  const char* label;
  std::vector<int> ops;
};
void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.label; }

class OutputDisplay : public ::testing::TestWithParam<DisplayCase> {};

// With output 136 required every model evaluation shows OUTPUT, and each recorded row is
// what one of those evaluations showed; without it standard output stays empty.
TEST_P(OutputDisplay, ShowsTheOutputVectorOnlyWhenOutput136IsRequired) {
  const DisplayCase& c = GetParam();
  const Schedule schedule{.cycle_period = 2, .light_duration = 1, .switch_time = 3};
  RunDir run;
  run.write_inputs(schedule.vals(), {}, c.ops);
  const RunResult result = run.run();
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> rows = run.lines("MnPo");
  ASSERT_FALSE(rows.empty());

  const bool shown = std::find(c.ops.begin(), c.ops.end(), 136) != c.ops.end();
  if (!shown) {
    EXPECT_EQ(result.out, "");
    return;
  }
  // Label line, numbers line, label line, ...; entry 7 (MnPo) of each display in order.
  std::istringstream out(result.out);
  std::vector<std::string> shown_mnpo;
  std::string label, numbers_line;
  while (std::getline(out, label)) {
    ASSERT_EQ(label, "OUTPUT =");
    ASSERT_TRUE(std::getline(out, numbers_line)) << "label without numbers";
    std::istringstream fields(numbers_line);
    std::vector<double> values;
    for (double v; fields >> v;) values.push_back(v);
    ASSERT_TRUE(fields.eof()) << "not a number in: " << numbers_line.substr(0, 80);
    ASSERT_EQ(values.size(), kOutputs);
    shown_mnpo.push_back(f6(values[6]));
  }
  ASSERT_GE(shown_mnpo.size(), rows.size());
  std::size_t next = 0;
  for (const std::string& shown_value : shown_mnpo)
    if (next < rows.size() && shown_value == rows[next]) ++next;
  EXPECT_EQ(next, rows.size()) << "MnPo row " << next + 1 << " (" << rows[next % rows.size()]
                               << ") was never shown in order";
  EXPECT_EQ(shown_mnpo.back(), rows.back()) << "the last row holds the last evaluation";
}

INSTANTIATE_TEST_SUITE_P(
    Ops, OutputDisplay,
    ::testing::Values(DisplayCase{"With136", {7, 136}}, DisplayCase{"Without136", {7, 135, 137}}),
    [](const ::testing::TestParamInfo<DisplayCase>& info) { return info.param.label; });

// A run directory with only the three run inputs takes the name files from the search
// directory and leaves them there.
TEST(NameFiles, ComeFromTheSearchDirectoryWhenTheRunDirectoryLacksThem) {
  const Schedule schedule{.switch_time = 2};
  RunDir run;
  run.write_inputs(LinearState{kMnPoox, 1, 0.5}.vals() + schedule.vals(), {{kMnPoox, kMnPoox}},
                   {7});
  const RunResult result = run.run();
  ASSERT_EQ(result.status, 0) << result.err;
  for (const char* ext : {".sts", ".prm", ".ldt", ".out"})
    EXPECT_FALSE(run.has(std::string("tamzel03_b") + ext)) << ext;
  EXPECT_TRUE(run.has("MnPo"));
  EXPECT_TRUE(run.has("IntegratedLMnPoox"));
  expect_time_rows(run.lines("Time"), schedule.tmax());
}

// A state file in the run directory replaces the shipped one: its names set the starting
// values and name the integral files.
TEST(NameFiles, AStateFileInTheRunDirectoryOverridesTheShippedOne) {
  std::string sts;
  for (int s = 1; s <= kStates; ++s)
    sts += std::to_string(s) + "," + (s == kMnPoox ? "PoOx" : "s" + std::to_string(s)) + ",\n";
  const Schedule schedule{.switch_time = 3, .pulse_start = 0, .pulse_end = 100, .pulse_level = 1};
  RunDir run;
  run.write("tamzel03_b.sts", sts);
  // MnPoox is no state name here; PoOx is, and starts at 2.
  run.write_inputs("MnPoox=7\nPoOx=2\ntrPoox=0.5\n" + schedule.vals(), {{kMnPoox, kMnPoox}}, {});
  const RunResult result = run.run();
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_FALSE(run.has("IntegratedLMnPoox"));
  const LinearState ox{kMnPoox, 2, 0.5};
  expect_integrals(run, "IntegratedLPoOx",
                   phase_integrals(numbers(run.lines("Time")), numbers(run.lines("LD")),
                                   [&](double t) { return ox.at(t); }).light);
}

}  // namespace
