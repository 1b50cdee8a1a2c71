// Tests of the output recorder (rows, growth, peaks and troughs) and the light/dark integrals.
#include "outputs/writedata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <ostream>
#include <new>
#include <string>
#include <vector>

#include "platform/error.h"
#include "tests/support/case_name.h"

// Counts heap allocations while armed, so a test can show that a recorded step allocates nothing.
namespace {
bool g_count_allocations = false;
long g_allocations = 0;
}  // namespace

// The replacement pair is malloc/free on both sides; the compiler cannot see that they match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  if (g_count_allocations) ++g_allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace simdriver {
namespace {

// A program whose function table holds writedata's row, as the entries check their counts there.
const MainInfo& program_with_writedata() {
  static const FunctionEntry functions[] = {kWritedataFunction};
  static const MainInfo program = [] {
    MainInfo p;
    p.functions = functions;
    return p;
  }();
  return program;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The model at each accepted point, as the test sets it for the next step call; it keeps the
// point it was last asked at, and how often it was asked.
struct StandInPoints final : PointSource {
  std::vector<double> OUTPUT;
  double FORCE = 1.0;
  int asked = 0;
  double last_t = 0;
  std::vector<double> last_y;
  Point at(double t, const double* y, std::size_t ny) override {
    ++asked;
    last_t = t;
    last_y.assign(y, y + ny);
    return {OUTPUT, FORCE};
  }
};

// A run as the driver sets it up before the integration starts: nO outputs, all required
// unless a test says otherwise, nS states, none selected unless a test says otherwise, and room
// for `rows` rows. Its recorder is made at its first use, from the inputs as they are then.
class RecordingRun : public RunContext, public RecorderOfRun {
 public:
  RecordingRun(std::size_t rows, std::size_t nO, std::size_t nS) : rows_(rows), nO_(nO) {
    inputs.OPREQUIRED.assign(nO, 1.0);
    inputs.DOINTEGRATION = RowMatrix(nS, nS);
    points.OUTPUT.assign(nO, 0.0);
  }
  PreparedInputs inputs;
  StandInPoints points;

  Recorder& recorder() override {
    if (!recorder_) recorder_ = std::make_unique<Recorder>(inputs, nO_, rows_, points);
    return *recorder_;
  }
  const Recording& r() { return recorder().recording(); }
  const RecorderMemory& memory() { return recorder().memory(); }

 private:
  std::size_t rows_, nO_;
  std::unique_ptr<Recorder> recorder_;
};

// One step call at an accepted point where the model gives `outputs` and the light `force`.
int step(RecordingRun& s, double t, const std::vector<double>& outputs, double force = 1.0,
         const std::vector<double>& y = {}) {
  s.points.OUTPUT = outputs;
  s.points.FORCE = force;
  return s.recorder().writedata(t, y.data(), y.size(), "");
}

int start(RecordingRun& s) { return s.recorder().writedata(0.0, nullptr, 0, "init"); }
int finish(RecordingRun& s, double t, const std::vector<double>& y = {}) {
  return s.recorder().writedata(t, y.data(), y.size(), "done");
}

std::vector<std::vector<double>> columns_of(const ColumnMatrix& m) {
  std::vector<std::vector<double>> cols(m.cols());
  for (std::size_t c = 0; c < m.cols(); ++c)
    for (std::size_t r = 0; r < m.rows(); ++r) cols[c].push_back(m.at(r, c));
  return cols;
}

std::vector<std::vector<double>> rows_of(const RowMatrix& m) {
  std::vector<std::vector<double>> rows(m.rows());
  for (std::size_t r = 0; r < m.rows(); ++r)
    for (std::size_t c = 0; c < m.cols(); ++c) rows[r].push_back(m.at(r, c));
  return rows;
}

// Everything the recorder can touch besides NextRow.
void expect_same_recording(const Recording& a, const RecorderMemory& am, const Recording& b,
                           const RecorderMemory& bm) {
  EXPECT_EQ(rows_of(a.DATA), rows_of(b.DATA));
  EXPECT_EQ(a.TIMEPOINTS, b.TIMEPOINTS);
  EXPECT_EQ(a.LDCYCLE, b.LDCYCLE);
  EXPECT_EQ(a.DATAPEAKS, b.DATAPEAKS);
  EXPECT_EQ(a.DATATROUGHS, b.DATATROUGHS);
  EXPECT_EQ(columns_of(a.INTEGRATEDL), columns_of(b.INTEGRATEDL));
  EXPECT_EQ(columns_of(a.INTEGRATEDD), columns_of(b.INTEGRATEDD));
  EXPECT_EQ(am.LastDirection, bm.LastDirection);
  EXPECT_EQ(am.IntegratedVals, bm.IntegratedVals);
  EXPECT_EQ(am.lastStates, bm.lastStates);
  EXPECT_EQ(am.lastTime, bm.lastTime);
}

// Row r is recorded at time 10 r, so a reported time names its row.
double row_time(std::size_t r) { return 10.0 * static_cast<double>(r); }

// ---------------------------------------------------------------------------------------------
// Peaks and troughs

struct TurnCase {
  const char* name;
  std::vector<double> values;  // one output, rows 1, 2, ...
  TimeValueList peaks;
  TimeValueList troughs;
};

void PrintTo(const TurnCase& c, std::ostream* os) { *os << c.name; }

class TurningPoints : public ::testing::TestWithParam<TurnCase> {};

TEST_P(TurningPoints, ReportsThePreviousRowWhereTheDirectionTurns) {
  const TurnCase& c = GetParam();
  // Two preallocated rows, so the longer sequences also record past numRows; OPREQUIRED is
  // longer than the output list, as the driver may leave it.
  RecordingRun s(2, 1, 0);
  s.inputs.OPREQUIRED = {1.0, 0.0, 1.0};
  ASSERT_EQ(start(s), 0);
  for (std::size_t r = 1; r <= c.values.size(); ++r)
    ASSERT_EQ(step(s, row_time(r), {c.values[r - 1]}), 0);
  EXPECT_EQ(s.r().DATAPEAKS[0], c.peaks);
  EXPECT_EQ(s.r().DATATROUGHS[0], c.troughs);
  EXPECT_EQ(s.r().NextRow, c.values.size());
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, TurningPoints,
    ::testing::Values(
        TurnCase{"Peak", {1, 2, 1}, {{20, 2}}, {}},
        TurnCase{"Trough", {2, 1, 2}, {}, {{20, 1}}},
        TurnCase{"FlatTop", {1, 2, 2, 1}, {{20, 2}, {30, 2}}, {}},
        TurnCase{"FlatBottom", {2, 1, 1, 2}, {}, {{20, 1}, {30, 1}}},
        TurnCase{"RiseWithLevelStretch", {1, 2, 2, 3}, {{20, 2}}, {{30, 2}}},
        TurnCase{"FallWithLevelStretch", {3, 2, 2, 1}, {{30, 2}}, {{20, 2}}},
        TurnCase{"Constant", {5, 5, 5, 5}, {}, {}},
        TurnCase{"OnlyRises", {1, 2, 3, 4}, {}, {}},
        TurnCase{"OnlyFalls", {4, 3, 2, 1}, {}, {}},
        // The second step compares with row 1 but may not report it.
        TurnCase{"TwoRowsRising", {1, 2}, {}, {}},
        // The last recorded row is never reported, even where a level stretch ends the run.
        TurnCase{"EndsOnALevel", {1, 2, 2}, {{20, 2}}, {}},
        TurnCase{"Oscillation", {0, 1, 0, 1, 0}, {{20, 1}, {40, 1}}, {{30, 0}}},
        // A NaN row compares neither way: the rise into it ends at row 2, the step out of it
        // is level, and the fall after row 3 is a fresh turn from level.
        TurnCase{"NaNAfterRise", {1, 2, kNaN, 3}, {{20, 2}}, {}},
        TurnCase{"NaNThenFall", {1, kNaN, 3, 2}, {{30, 3}}, {}}),
    [](const ::testing::TestParamInfo<TurnCase>& info) { return std::string(info.param.name); });

TEST(Writedata, OutputsAreTrackedSeparatelyAndOnlyWhenRequired) {
  RecordingRun s(10, 3, 0);
  s.inputs.OPREQUIRED = {1.0, 1.0, 0.0, 1.0};
  ASSERT_EQ(start(s), 0);
  // Output 3 is not required; its entry of OUTPUT moves here only to show it is not tracked.
  const std::vector<std::vector<double>> rows = {{1, 2, 1}, {2, 1, 2}, {1, 2, 1}, {2, 1, 2}};
  for (std::size_t r = 1; r <= rows.size(); ++r) step(s, row_time(r), rows[r - 1]);

  const Recording& d = s.r();
  EXPECT_EQ(d.DATAPEAKS[0], (TimeValueList{{20, 2}}));
  EXPECT_EQ(d.DATATROUGHS[0], (TimeValueList{{30, 1}}));
  EXPECT_EQ(d.DATAPEAKS[1], (TimeValueList{{30, 2}}));
  EXPECT_EQ(d.DATATROUGHS[1], (TimeValueList{{20, 1}}));
  EXPECT_TRUE(d.DATAPEAKS[2].empty());
  EXPECT_TRUE(d.DATATROUGHS[2].empty());
  EXPECT_EQ(s.memory().LastDirection, (std::vector<double>{1, -1, 0}));
  // The row holds the required outputs of OUTPUT as the model gave them; a column of an output
  // not required holds 0, as it would in a run, where the model never writes that entry.
  for (std::size_t r = 1; r <= rows.size(); ++r) {
    SCOPED_TRACE("row " + std::to_string(r));
    EXPECT_EQ(rows_of(d.DATA)[r - 1], (std::vector<double>{rows[r - 1][0], rows[r - 1][1], 0}));
  }
}

// The recorder asks for the point of each step call, at that call's own time and state, and
// for nothing on the start and final calls: a row is the accepted point's by construction.
TEST(Writedata, AsksTheModelAtEachStepCallsOwnPointOnly) {
  RecordingRun s(4, 1, 2);
  start(s);
  EXPECT_EQ(s.points.asked, 0);
  step(s, 0.5, {3}, 0.25, {1, 2});
  EXPECT_EQ(s.points.asked, 1);
  EXPECT_EQ(s.points.last_t, 0.5);
  EXPECT_EQ(s.points.last_y, (std::vector<double>{1, 2}));
  EXPECT_EQ(s.r().DATA.at(0, 0), 3);
  EXPECT_EQ(s.r().TIMEPOINTS[0], 0.5);
  EXPECT_EQ(s.r().LDCYCLE[0], 0.25);
  finish(s, 0.5, {1, 2});
  EXPECT_EQ(s.points.asked, 1);
}

TEST(Writedata, FirstRowHasNoDirectionAndSecondRowStillReportsNothing) {
  RecordingRun s(10, 1, 0);
  start(s);
  // Row 1 is above the model's starting zeros, but nothing precedes it.
  step(s, 10, {5});
  EXPECT_EQ(s.memory().LastDirection, std::vector<double>{0});
  step(s, 20, {7});
  EXPECT_EQ(s.memory().LastDirection, std::vector<double>{1});
  EXPECT_TRUE(s.r().DATAPEAKS[0].empty());
  EXPECT_TRUE(s.r().DATATROUGHS[0].empty());
  step(s, 30, {6});
  EXPECT_EQ(s.memory().LastDirection, std::vector<double>{-1});
  EXPECT_EQ(s.r().DATAPEAKS[0], (TimeValueList{{20, 7}}));
}

// A recording in progress: rows, a peak, a closed light phase and the recorder's memory.
void record_in_progress(RecordingRun& s) {
  start(s);
  step(s, 1, {1, 4}, 1, {1, 1});
  step(s, 2, {3, 3}, 1, {2, 2});
  step(s, 3, {2, 2}, 0, {3, 3});
}

struct RecordingInProgress : RecordingRun {
  RecordingInProgress() : RecordingRun(4, 2, 2) {
    inputs.DOINTEGRATION.at(0, 0) = 1;
    record_in_progress(*this);
  }
};

struct StartFlag {
  const char* label;
  const char* flag;
};

void PrintTo(const StartFlag& f, std::ostream* os) { *os << f.label; }

class StartCall : public ::testing::TestWithParam<StartFlag> {};

TEST_P(StartCall, OnlyResetsNextRow) {
  RecordingInProgress s;
  ASSERT_FALSE(s.r().DATAPEAKS[0].empty());
  ASSERT_EQ(s.r().INTEGRATEDL.cols(), 1u);
  const Recording before = s.r();
  const RecorderMemory memory_before = s.memory();
  const std::vector<double> y = {9, 9};
  EXPECT_EQ(s.recorder().writedata(7.5, y.data(), y.size(), GetParam().flag), 0);
  EXPECT_EQ(s.r().NextRow, 0u);
  // IntegrateData was not called either: lastTime and lastStates are unchanged.
  expect_same_recording(s.r(), s.memory(), before, memory_before);
}

INSTANTIATE_TEST_SUITE_P(AnyFlagButEmptyOrDone, StartCall,
                         ::testing::Values(StartFlag{"init", "init"},
                                           StartFlag{"capital_Done", "Done"},
                                           StartFlag{"done_and_a_blank", "done "},
                                           StartFlag{"a_blank", " "},
                                           StartFlag{"start", "start"}),
                         test_support::LabelAsName());

TEST(Writedata, FinalCallRecordsNoRowAndPassesItsArgumentsOn) {
  RecordingInProgress s;
  const Recording before = s.r();
  RecorderMemory memory_before = s.memory();
  const std::vector<double> y = {7, 8};
  EXPECT_EQ(finish(s, 99, y), 0);
  EXPECT_EQ(s.r().NextRow, 3u);
  EXPECT_EQ(s.memory().lastTime, 99);
  EXPECT_EQ(s.memory().lastStates, y);
  // Rows 2 and 3 are light then dark: nothing to close. The rest is as it was.
  memory_before.lastTime = 99;
  memory_before.lastStates = y;
  expect_same_recording(s.r(), s.memory(), before, memory_before);
}

class Growth : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Growth, KeepsEveryRowInOrderPastThePreallocatedRows) {
  const std::size_t numRows = GetParam();
  constexpr std::size_t kSteps = 1000;
  RecordingRun s(numRows, 2, 0);
  start(s);
  for (std::size_t r = 1; r <= kSteps; ++r) {
    const double v = static_cast<double>(r);
    ASSERT_EQ(step(s, 0.1 * v, {v, -v}, static_cast<double>(r % 3)), 0);
  }
  // The room made beforehand holds no rows of its own: there are as many as were recorded.
  const Recording& d = s.r();
  EXPECT_EQ(d.NextRow, kSteps);
  ASSERT_EQ(d.DATA.rows(), kSteps);
  ASSERT_EQ(d.TIMEPOINTS.size(), kSteps);
  ASSERT_EQ(d.LDCYCLE.size(), kSteps);
  for (std::size_t r = 1; r <= kSteps; ++r) {
    const double v = static_cast<double>(r);
    ASSERT_EQ(d.DATA.at(r - 1, 0), v) << "row " << r;
    ASSERT_EQ(d.DATA.at(r - 1, 1), -v) << "row " << r;
    ASSERT_EQ(d.TIMEPOINTS[r - 1], 0.1 * v) << "row " << r;
    ASSERT_EQ(d.LDCYCLE[r - 1], static_cast<double>(r % 3)) << "row " << r;
  }
  EXPECT_TRUE(d.DATAPEAKS[0].empty() && d.DATATROUGHS[0].empty());
  EXPECT_TRUE(d.DATAPEAKS[1].empty() && d.DATATROUGHS[1].empty());
}

INSTANTIATE_TEST_SUITE_P(NumRows, Growth, ::testing::Values(0u, 2u, 1500u),
                         [](const auto& info) { return "room_for_" + std::to_string(info.param); });

TEST(Writedata, StepCallAllocatesNothingOnceWarmedUp) {
  RecordingRun s(200, 3, 4);
  s.inputs.DOINTEGRATION.at(1, 1) = 1;
  s.inputs.DOINTEGRATION.at(1, 3) = 1;
  std::vector<double> y = {1, 2, 3, 4};
  start(s);
  for (int r = 1; r <= 3; ++r) step(s, r, {1.0 * r, 2.0, -1.0 * r}, 1, y);
  s.points.OUTPUT.assign(3, 2.0);
  g_allocations = 0;
  g_count_allocations = true;
  for (int r = 4; r <= 100; ++r) {
    s.points.OUTPUT[0] = r;
    s.points.OUTPUT[2] = -r;
    y[3] = r;
    s.recorder().writedata(r, y.data(), y.size(), "");
  }
  g_count_allocations = false;
  EXPECT_EQ(g_allocations, 0);
  EXPECT_EQ(s.r().NextRow, 100u);
  for (std::size_t j = 0; j < 3; ++j)
    EXPECT_TRUE(s.r().DATAPEAKS[j].empty() && s.r().DATATROUGHS[j].empty());
}

// ---------------------------------------------------------------------------------------------
// Light/dark integration

struct Recorded {
  double t;
  double light;
  std::vector<double> y;
};

struct Selected {
  std::size_t row, col;  // 0-based
  double value;
};

using Columns = std::vector<std::vector<double>>;

struct IntegralCase {
  const char* name;
  std::size_t nS;
  std::vector<Selected> selection;
  std::vector<Recorded> rows;
  Columns light;  // expected INTEGRATEDL
  Columns dark;   // expected INTEGRATEDD
};

void PrintTo(const IntegralCase& c, std::ostream* os) { *os << c.name; }

// A run through writedata: the start call, one step call per row, then the final call with an
// empty state column, as the integrator may pass it. The light/dark integrals it left.
struct Integrated {
  ColumnMatrix INTEGRATEDL, INTEGRATEDD;
};
Integrated run_integration(std::size_t nS, const std::vector<Selected>& selection,
                           const std::vector<Recorded>& rows) {
  RecordingRun s(2, 1, nS);
  for (const Selected& e : selection) s.inputs.DOINTEGRATION.at(e.row, e.col) = e.value;
  start(s);
  for (const Recorded& r : rows) step(s, r.t, {0.0}, r.light, r.y);
  finish(s, rows.empty() ? 0.0 : rows.back().t);
  return {s.r().INTEGRATEDL, s.r().INTEGRATEDD};
}

void expect_columns(const ColumnMatrix& actual, const Columns& expected, const char* which) {
  const Columns got = columns_of(actual);
  ASSERT_EQ(got.size(), expected.size()) << which << " columns";
  for (std::size_t c = 0; c < got.size(); ++c) {
    ASSERT_EQ(got[c].size(), expected[c].size()) << which << " column " << c + 1;
    for (std::size_t r = 0; r < got[c].size(); ++r)
      EXPECT_DOUBLE_EQ(got[c][r], expected[c][r]) << which << " column " << c + 1 << " state " << r + 1;
  }
}

class Integrals : public ::testing::TestWithParam<IntegralCase> {};

TEST_P(Integrals, AppendOneColumnPerClosedPhase) {
  const IntegralCase& c = GetParam();
  const Integrated s = run_integration(c.nS, c.selection, c.rows);
  expect_columns(s.INTEGRATEDL, c.light, "INTEGRATEDL");
  expect_columns(s.INTEGRATEDD, c.dark, "INTEGRATEDD");
}

// Six states with only state 5 selected; the others carry values that must not leak in.
std::vector<double> with_state5(double v) { return {11, 12, 13, 14, v, 16}; }

INSTANTIATE_TEST_SUITE_P(
    Runs, Integrals,
    ::testing::Values(
        IntegralCase{"AllLightOneState",
                     6,
                     {{4, 4, 1}},
                     {{0.5, 1, with_state5(1)}, {1.5, 1, with_state5(3)}, {2.5, 1, with_state5(5)}},
                     {{0, 0, 0, 0, 6, 0}},
                     {}},
        IntegralCase{"LightThenDark",
                     6,
                     {{4, 4, 1}},
                     {{1, 1, with_state5(2)},
                      {2, 1, with_state5(2)},
                      {3, 0, with_state5(2)},
                      {4, 0, with_state5(2)}},
                     {{0, 0, 0, 0, 4, 0}},
                     {{0, 0, 0, 0, 2, 0}}},
        // Row 1 takes the lower of states 1 and 3 at each end separately: (2 + 1) / 2 * 2.
        IntegralCase{"GroupOfTwoMinimumPerEnd",
                     3,
                     {{0, 0, 1}, {0, 2, 1}, {2, 2, 1}},
                     {{1, 1, {1, 0, 4}}, {3, 1, {5, 0, 2}}},
                     {{3, 0, 6}},
                     {}},
        // Row 2 has no diagonal entry and is ignored; a diagonal entry other than 1 selects.
        IntegralCase{"ZeroDiagonalIgnored",
                     3,
                     {{0, 0, 3}, {1, 0, 1}, {1, 2, 1}},
                     {{1, 1, {2, 50, 7}}, {2, 1, {2, 50, 7}}, {3, 0, {2, 50, 7}}, {4, 0, {2, 50, 7}}},
                     {{4, 0, 0}},
                     {{2, 0, 0}}},
        IntegralCase{"WhollyDark",
                     1,
                     {{0, 0, 1}},
                     {{0, 0, {1}}, {1, 0, {1}}, {2, 0, {1}}},
                     {},
                     {{2}}},
        IntegralCase{"LastStepTurnsLightOff",
                     1,
                     {{0, 0, 1}},
                     {{1, 1, {1}}, {2, 1, {1}}, {3, 0, {1}}},
                     {{2}},
                     {}},
        IntegralCase{"LastStepTurnsLightOn",
                     1,
                     {{0, 0, 1}},
                     {{1, 0, {1}}, {2, 0, {1}}, {3, 1, {1}}},
                     {},
                     {{2}}},
        IntegralCase{"OnlyOneRecordedRow", 1, {{0, 0, 1}}, {{1, 1, {5}}}, {}, {}},
        // A pulse at level 0.25 is light: dark to row 3, light to row 5, dark to the end.
        IntegralCase{"PulseLevelCountsAsLight",
                     1,
                     {{0, 0, 1}},
                     {{1, 0, {1}}, {2, 0, {1}}, {3, 0.25, {1}}, {4, 0.25, {1}}, {5, 0, {1}}, {6, 0, {1}}},
                     {{2}},
                     {{2}, {1}}},
        IntegralCase{"ScaledConstantLight",
                     1,
                     {{0, 0, 1}},
                     {{0, 3.5, {2}}, {1, 3.5, {4}}},
                     {{3}},
                     {}},
        // (a + b) / 2 overflows before the step length scales it down; halving first would not.
        IntegralCase{"SumBeforeHalving",
                     1,
                     {{0, 0, 1}},
                     {{0, 1, {1e308}}, {1e-300, 1, {1e308}}},
                     {{kInf}},
                     {}}),
    [](const ::testing::TestParamInfo<IntegralCase>& info) { return std::string(info.param.name); });

TEST(IntegrateData, NaNInAGroupPropagatesWhicheverMemberHoldsIt) {
  for (const std::vector<double>& first : {std::vector<double>{kNaN, 1}, std::vector<double>{1, kNaN}}) {
    SCOPED_TRACE(std::isnan(first[0]) ? "NaN in state 1" : "NaN in state 2");
    const Integrated s =
        run_integration(2, {{0, 0, 1}, {0, 1, 1}}, {{1, 1, first}, {2, 1, {1, 1}}});
    ASSERT_EQ(s.INTEGRATEDL.cols(), 1u);
    EXPECT_TRUE(std::isnan(s.INTEGRATEDL.at(0, 0))) << s.INTEGRATEDL.at(0, 0);
  }
}

TEST(IntegrateData, FinalCallWithNoRecordedRowAppendsNothing) {
  RecordingRun s(0, 1, 1);
  s.inputs.DOINTEGRATION.at(0, 0) = 1;
  start(s);
  EXPECT_EQ(finish(s, 0.0), 0);
  EXPECT_TRUE(s.r().INTEGRATEDL.empty());
  EXPECT_TRUE(s.r().INTEGRATEDD.empty());
  EXPECT_EQ(s.r().NextRow, 0u);
}

// IntegrateData as its entry by name may call it, with flags writedata never passes: at the
// first row it resets whatever the flag; another flag only moves the last point.
TEST(IntegrateData, FirstRowResetsWhateverTheFlagAndOtherFlagsOnlyMoveTheLastPoint) {
  RecordingRun s(4, 1, 2);
  s.inputs.DOINTEGRATION.at(0, 0) = 1;
  Recorder& recorder = s.recorder();
  start(s);
  const std::vector<double> y = {2, 2};
  step(s, 1.0, {0.0}, 1, y);
  ASSERT_EQ(s.r().NextRow, 1u);
  recorder.IntegrateData(1.0, y.data(), y.size(), "done");
  EXPECT_EQ(s.memory().IntegratedVals, (std::vector<double>{0, 0}));
  EXPECT_TRUE(s.r().INTEGRATEDL.empty() && s.r().INTEGRATEDD.empty());

  step(s, 2.0, {0.0}, 1, y);
  ASSERT_EQ(s.memory().IntegratedVals, (std::vector<double>{2, 0}));
  const std::vector<double> y2 = {4, 4};
  recorder.IntegrateData(3.0, y2.data(), y2.size(), "init");
  EXPECT_EQ(s.memory().IntegratedVals, (std::vector<double>{2, 0}));
  EXPECT_EQ(s.memory().lastStates, y2);
  EXPECT_EQ(s.memory().lastTime, 3.0);
  EXPECT_TRUE(s.r().INTEGRATEDL.empty() && s.r().INTEGRATEDD.empty());

  // The next step integrates from the point the other flag left: (4 + 4) / 2 * (4 - 3).
  step(s, 4.0, {0.0}, 1, y2);
  EXPECT_EQ(s.memory().IntegratedVals, (std::vector<double>{6, 0}));
}

// ---------------------------------------------------------------------------------------------
// Entries by name and the output-function handle

struct CountCase {
  const char* name;
  GenericEntry entry;
  int nout;
  int nin;
  const char* message;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class CountChecks : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountChecks, StopBeforeAnythingRuns) {
  const CountCase& c = GetParam();
  RecordingRun s(4, 1, 1);
  start(s);
  step(s, 0.5, {1.0}, 1, {1.0});
  step(s, 1.0, {1.0}, 1, {1.0});
  CallContext ctx{s, program_with_writedata()};
  // Valid arguments, so that only the counts can fail.
  std::vector<Value> in = {1.0, Column{1.0}, std::string("")};
  in.resize(static_cast<std::size_t>(c.nin), Absent{});
  std::vector<Value> out;
  try {
    c.entry(ctx, c.nout, out, in);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), c.message);
  }
  EXPECT_EQ(s.r().NextRow, 2u);
  EXPECT_EQ(s.memory().lastTime, 1.0);
}

constexpr const char* kWritedataOutputs =
    "Run-time Error: File: writedata Line: 1 Column: 1 The function \"writedata\" was called with "
    "more than the declared number of outputs (1).";
constexpr const char* kWritedataInputs =
    "Run-time Error: File: writedata Line: 1 Column: 1 The function \"writedata\" was called with "
    "more than the declared number of inputs (3).";
constexpr const char* kIntegrateOutputs =
    "Run-time Error: File: writedata/IntegrateData Line: 71 Column: 1 The function "
    "\"writedata/IntegrateData\" was called with more than the declared number of outputs (0).";
constexpr const char* kIntegrateInputs =
    "Run-time Error: File: writedata/IntegrateData Line: 71 Column: 1 The function "
    "\"writedata/IntegrateData\" was called with more than the declared number of inputs (3).";

INSTANTIATE_TEST_SUITE_P(
    Entries, CountChecks,
    ::testing::Values(CountCase{"WritedataOutputs", writedata_entry, 2, 3, kWritedataOutputs},
                      CountCase{"WritedataInputs", writedata_entry, 1, 4, kWritedataInputs},
                      CountCase{"WritedataOutputsFirst", writedata_entry, 2, 4, kWritedataOutputs},
                      CountCase{"IntegrateOutputs", IntegrateData_entry, 1, 3, kIntegrateOutputs},
                      CountCase{"IntegrateInputs", IntegrateData_entry, 0, 4, kIntegrateInputs},
                      CountCase{"IntegrateOutputsFirst", IntegrateData_entry, 1, 4, kIntegrateOutputs}),
    [](const ::testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

TEST(WritedataEntry, RecordsAStepAndReturnsStatusZero) {
  RecordingRun s(4, 1, 2);
  s.points.OUTPUT = {3.0};
  CallContext ctx{s, program_with_writedata()};
  std::vector<Value> out;
  // The start call reads only its flag.
  writedata_entry(ctx, 1, out, {Absent{}, Absent{}, std::string("init")});
  EXPECT_EQ(s.r().NextRow, 0u);
  writedata_entry(ctx, 0, out, {0.5, Column{1.0, 2.0}, std::string("")});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(std::get<double>(out[0]), 0.0);
  EXPECT_EQ(s.r().NextRow, 1u);
  EXPECT_EQ(s.r().DATA.at(0, 0), 3.0);
  EXPECT_EQ(s.r().TIMEPOINTS[0], 0.5);
  EXPECT_EQ(s.points.last_y, (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(s.memory().lastStates, (std::vector<double>{1.0, 2.0}));
  const std::vector<Value> no_flag = {0.5, Column{}};
  const std::vector<Value> no_time = {Absent{}, Column{}, std::string("")};
  EXPECT_THROW(writedata_entry(ctx, 1, out, no_flag), Error);
  EXPECT_THROW(writedata_entry(ctx, 1, out, no_time), Error);

  IntegrateData_entry(ctx, 0, out, {2.5, Column{}, std::string("done")});
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(s.memory().lastTime, 2.5);
}

TEST(RecorderAsOutputFunction, RecordsAsWritedata) {
  RecordingRun s(4, 1, 1);
  s.points.OUTPUT = {8.0};
  OutputFunction& f = s.recorder();
  const double y[] = {1.0};
  EXPECT_EQ(f.output(0.0, y, 1, "init"), 0);
  EXPECT_EQ(f.output(1.0, y, 1, ""), 0);
  EXPECT_EQ(f.output(1.0, y, 1, "done"), 0);
  EXPECT_EQ(s.r().NextRow, 1u);
  EXPECT_EQ(s.r().DATA.at(0, 0), 8.0);
}

}  // namespace
}  // namespace simdriver
