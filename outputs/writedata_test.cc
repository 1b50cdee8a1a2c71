// Tests of the output recorder (rows, growth, peaks and troughs) and the light/dark integrals.
#include "outputs/writedata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "platform/error.h"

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

// A run state as the driver leaves it before the integration starts.
RunState make_state(std::size_t numRows, std::size_t nO, std::size_t nS) {
  RunState s;
  s.OPREQUIRED.assign(nO, 1.0);
  s.DOINTEGRATION = RowMatrix(nS, nS);
  s.OUTPUT.assign(nO, 0.0);
  s.DATA = RowMatrix(numRows, nO);
  s.TIMEPOINTS.assign(numRows, 0.0);
  s.LDCYCLE.assign(numRows, 0.0);
  s.DATAPEAKS.assign(nO, {});
  s.DATATROUGHS.assign(nO, {});
  return s;
}

// One step call after a model evaluation that left `outputs` in OUTPUT and `force` in FORCE.
int step(RunState& s, double t, const std::vector<double>& outputs, double force = 1.0,
         const std::vector<double>& y = {}) {
  s.OUTPUT = outputs;
  s.FORCE = force;
  return writedata(s, t, y.data(), y.size(), "");
}

int start(RunState& s) { return writedata(s, 0.0, nullptr, 0, "init"); }
int finish(RunState& s, double t, const std::vector<double>& y = {}) {
  return writedata(s, t, y.data(), y.size(), "done");
}

std::vector<std::vector<double>> columns_of(const ColumnMatrix& m) {
  std::vector<std::vector<double>> cols(m.cols());
  for (std::size_t c = 0; c < m.cols(); ++c)
    for (std::size_t r = 0; r < m.rows(); ++r) cols[c].push_back(m.at(r, c));
  return cols;
}

std::vector<std::vector<double>> rows_of(const RowMatrix& m) {
  std::vector<std::vector<double>> rows(m.rows());
  for (std::size_t r = 0; r < m.rows(); ++r) rows[r].assign(m.row(r), m.row(r) + m.cols());
  return rows;
}

// Everything the recorder can touch besides NextRow.
void expect_same_recording(const RunState& a, const RunState& b) {
  EXPECT_EQ(rows_of(a.DATA), rows_of(b.DATA));
  EXPECT_EQ(a.TIMEPOINTS, b.TIMEPOINTS);
  EXPECT_EQ(a.LDCYCLE, b.LDCYCLE);
  EXPECT_EQ(a.DATAPEAKS, b.DATAPEAKS);
  EXPECT_EQ(a.DATATROUGHS, b.DATATROUGHS);
  EXPECT_EQ(columns_of(a.INTEGRATEDL), columns_of(b.INTEGRATEDL));
  EXPECT_EQ(columns_of(a.INTEGRATEDD), columns_of(b.INTEGRATEDD));
  EXPECT_EQ(a.recorder.LastDirection, b.recorder.LastDirection);
  EXPECT_EQ(a.recorder.IntegratedVals, b.recorder.IntegratedVals);
  EXPECT_EQ(a.recorder.lastStates, b.recorder.lastStates);
  EXPECT_EQ(a.recorder.lastTime, b.recorder.lastTime);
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

class TurningPoints : public ::testing::TestWithParam<TurnCase> {};

TEST_P(TurningPoints, ReportsThePreviousRowWhereTheDirectionTurns) {
  const TurnCase& c = GetParam();
  // Two preallocated rows, so the longer sequences also record past numRows; OPREQUIRED is
  // longer than the output list, as the driver may leave it.
  RunState s = make_state(2, 1, 0);
  s.OPREQUIRED = {1.0, 0.0, 1.0};
  ASSERT_EQ(start(s), 0);
  for (std::size_t r = 1; r <= c.values.size(); ++r)
    ASSERT_EQ(step(s, row_time(r), {c.values[r - 1]}), 0);
  EXPECT_EQ(s.DATAPEAKS[0], c.peaks);
  EXPECT_EQ(s.DATATROUGHS[0], c.troughs);
  EXPECT_EQ(s.NextRow, c.values.size());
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
  RunState s = make_state(10, 3, 0);
  s.OPREQUIRED = {1.0, 1.0, 0.0, 1.0};
  ASSERT_EQ(start(s), 0);
  // Output 3 is not required; its entry of OUTPUT moves here only to show it is not tracked.
  const std::vector<std::vector<double>> rows = {{1, 2, 1}, {2, 1, 2}, {1, 2, 1}, {2, 1, 2}};
  for (std::size_t r = 1; r <= rows.size(); ++r) step(s, row_time(r), rows[r - 1]);

  EXPECT_EQ(s.DATAPEAKS[0], (TimeValueList{{20, 2}}));
  EXPECT_EQ(s.DATATROUGHS[0], (TimeValueList{{30, 1}}));
  EXPECT_EQ(s.DATAPEAKS[1], (TimeValueList{{30, 2}}));
  EXPECT_EQ(s.DATATROUGHS[1], (TimeValueList{{20, 1}}));
  EXPECT_TRUE(s.DATAPEAKS[2].empty());
  EXPECT_TRUE(s.DATATROUGHS[2].empty());
  EXPECT_EQ(s.recorder.LastDirection, (std::vector<double>{1, -1, 0}));
  // The row is OUTPUT as the model left it, all columns.
  for (std::size_t r = 1; r <= rows.size(); ++r) {
    SCOPED_TRACE("row " + std::to_string(r));
    EXPECT_EQ(std::vector<double>(s.DATA.row(r - 1), s.DATA.row(r - 1) + 3), rows[r - 1]);
  }
}

TEST(Writedata, FirstRowHasNoDirectionAndSecondRowStillReportsNothing) {
  RunState s = make_state(10, 1, 0);
  start(s);
  // Row 1 is above the preallocated zeros, but nothing precedes it.
  step(s, 10, {5});
  EXPECT_EQ(s.recorder.LastDirection, std::vector<double>{0});
  step(s, 20, {7});
  EXPECT_EQ(s.recorder.LastDirection, std::vector<double>{1});
  EXPECT_TRUE(s.DATAPEAKS[0].empty());
  EXPECT_TRUE(s.DATATROUGHS[0].empty());
  step(s, 30, {6});
  EXPECT_EQ(s.recorder.LastDirection, std::vector<double>{-1});
  EXPECT_EQ(s.DATAPEAKS[0], (TimeValueList{{20, 7}}));
}

// A recording in progress: rows, a peak, a closed light phase and the recorder's memory.
RunState recording_in_progress() {
  RunState s = make_state(4, 2, 2);
  s.DOINTEGRATION.at(0, 0) = 1;
  start(s);
  step(s, 1, {1, 4}, 1, {1, 1});
  step(s, 2, {3, 3}, 1, {2, 2});
  step(s, 3, {2, 2}, 0, {3, 3});
  return s;
}

class StartCall : public ::testing::TestWithParam<const char*> {};

TEST_P(StartCall, OnlyResetsNextRow) {
  RunState s = recording_in_progress();
  ASSERT_FALSE(s.DATAPEAKS[0].empty());
  ASSERT_EQ(s.INTEGRATEDL.cols(), 1u);
  const RunState before = s;
  const std::vector<double> y = {9, 9};
  EXPECT_EQ(writedata(s, 7.5, y.data(), y.size(), GetParam()), 0);
  EXPECT_EQ(s.NextRow, 0u);
  // IntegrateData was not called either: lastTime and lastStates are unchanged.
  expect_same_recording(s, before);
}

INSTANTIATE_TEST_SUITE_P(AnyFlagButEmptyOrDone, StartCall,
                         ::testing::Values("init", "Done", "done ", " ", "start"));

TEST(Writedata, FinalCallRecordsNoRowAndPassesItsArgumentsOn) {
  RunState s = recording_in_progress();
  RunState before = s;
  const std::vector<double> y = {7, 8};
  EXPECT_EQ(finish(s, 99, y), 0);
  EXPECT_EQ(s.NextRow, 3u);
  EXPECT_EQ(s.recorder.lastTime, 99);
  EXPECT_EQ(s.recorder.lastStates, y);
  // Rows 2 and 3 are light then dark: nothing to close. The rest is as it was.
  before.recorder.lastTime = 99;
  before.recorder.lastStates = y;
  expect_same_recording(s, before);
}

class Growth : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Growth, KeepsEveryRowInOrderPastThePreallocatedRows) {
  const std::size_t numRows = GetParam();
  constexpr std::size_t kSteps = 1000;
  RunState s = make_state(numRows, 2, 0);
  start(s);
  for (std::size_t r = 1; r <= kSteps; ++r) {
    const double v = static_cast<double>(r);
    ASSERT_EQ(step(s, 0.1 * v, {v, -v}, static_cast<double>(r % 3)), 0);
  }
  const std::size_t size = std::max(numRows, kSteps);
  EXPECT_EQ(s.NextRow, kSteps);
  ASSERT_EQ(s.DATA.rows(), size);
  ASSERT_EQ(s.TIMEPOINTS.size(), size);
  ASSERT_EQ(s.LDCYCLE.size(), size);
  for (std::size_t r = 1; r <= size; ++r) {
    const double v = r <= kSteps ? static_cast<double>(r) : 0.0;
    ASSERT_EQ(s.DATA.at(r - 1, 0), v) << "row " << r;
    ASSERT_EQ(s.DATA.at(r - 1, 1), -v) << "row " << r;
    ASSERT_EQ(s.TIMEPOINTS[r - 1], 0.1 * v) << "row " << r;
    ASSERT_EQ(s.LDCYCLE[r - 1], r <= kSteps ? static_cast<double>(r % 3) : 0.0) << "row " << r;
  }
  EXPECT_TRUE(s.DATAPEAKS[0].empty() && s.DATATROUGHS[0].empty());
  EXPECT_TRUE(s.DATAPEAKS[1].empty() && s.DATATROUGHS[1].empty());
}

INSTANTIATE_TEST_SUITE_P(NumRows, Growth, ::testing::Values(0u, 2u, 1500u));

TEST(Writedata, StepCallAllocatesNothingOnceWarmedUp) {
  RunState s = make_state(200, 3, 4);
  s.DOINTEGRATION.at(1, 1) = 1;
  s.DOINTEGRATION.at(1, 3) = 1;
  std::vector<double> y = {1, 2, 3, 4};
  start(s);
  for (int r = 1; r <= 3; ++r) step(s, r, {1.0 * r, 2.0, -1.0 * r}, 1, y);
  s.OUTPUT.assign(3, 2.0);
  g_allocations = 0;
  g_count_allocations = true;
  for (int r = 4; r <= 100; ++r) {
    s.OUTPUT[0] = r;
    s.OUTPUT[2] = -r;
    y[3] = r;
    writedata(s, r, y.data(), y.size(), "");
  }
  g_count_allocations = false;
  EXPECT_EQ(g_allocations, 0);
  EXPECT_EQ(s.NextRow, 100u);
  for (std::size_t j = 0; j < 3; ++j) EXPECT_TRUE(s.DATAPEAKS[j].empty() && s.DATATROUGHS[j].empty());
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

// A run through writedata: the start call, one step call per row, then the final call with an
// empty state column, as the integrator may pass it.
RunState run_integration(std::size_t nS, const std::vector<Selected>& selection,
                         const std::vector<Recorded>& rows) {
  RunState s = make_state(2, 1, nS);
  for (const Selected& e : selection) s.DOINTEGRATION.at(e.row, e.col) = e.value;
  start(s);
  for (const Recorded& r : rows) step(s, r.t, {0.0}, r.light, r.y);
  finish(s, rows.empty() ? 0.0 : rows.back().t);
  return s;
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
  const RunState s = run_integration(c.nS, c.selection, c.rows);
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
    const RunState s =
        run_integration(2, {{0, 0, 1}, {0, 1, 1}}, {{1, 1, first}, {2, 1, {1, 1}}});
    ASSERT_EQ(s.INTEGRATEDL.cols(), 1u);
    EXPECT_TRUE(std::isnan(s.INTEGRATEDL.at(0, 0))) << s.INTEGRATEDL.at(0, 0);
  }
}

TEST(IntegrateData, FinalCallWithNoRecordedRowAppendsNothing) {
  RunState s = make_state(0, 1, 1);
  s.DOINTEGRATION.at(0, 0) = 1;
  start(s);
  EXPECT_EQ(finish(s, 0.0), 0);
  EXPECT_TRUE(s.INTEGRATEDL.empty());
  EXPECT_TRUE(s.INTEGRATEDD.empty());
  EXPECT_EQ(s.NextRow, 0u);
}

TEST(IntegrateData, FirstRowResetsWhateverTheFlagAndOtherFlagsOnlyMoveTheLastPoint) {
  RunState s = make_state(4, 1, 2);
  s.DOINTEGRATION.at(0, 0) = 1;
  s.LDCYCLE = {1, 1, 1, 1};
  s.recorder.IntegratedVals = {5, 5, 5};
  s.NextRow = 1;
  const std::vector<double> y = {2, 2};
  IntegrateData(s, 1.0, y.data(), y.size(), "done");
  EXPECT_EQ(s.recorder.IntegratedVals, (std::vector<double>{0, 0}));
  EXPECT_TRUE(s.INTEGRATEDL.empty() && s.INTEGRATEDD.empty());

  s.NextRow = 2;
  const std::vector<double> y2 = {4, 4};
  IntegrateData(s, 3.0, y2.data(), y2.size(), "init");
  EXPECT_EQ(s.recorder.IntegratedVals, (std::vector<double>{0, 0}));
  EXPECT_EQ(s.recorder.lastStates, y2);
  EXPECT_EQ(s.recorder.lastTime, 3.0);
  EXPECT_TRUE(s.INTEGRATEDL.empty() && s.INTEGRATEDD.empty());

  // The next step integrates from the point the other flag left.
  s.NextRow = 3;
  IntegrateData(s, 4.0, y2.data(), y2.size(), "");
  EXPECT_EQ(s.recorder.IntegratedVals, (std::vector<double>{4, 0}));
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

class CountChecks : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountChecks, StopBeforeAnythingRuns) {
  const CountCase& c = GetParam();
  RunState s = make_state(4, 1, 1);
  s.NextRow = 2;
  CallContext ctx{&s, program_with_writedata()};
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
  EXPECT_EQ(s.NextRow, 2u);
  EXPECT_EQ(s.recorder.lastTime, 0.0);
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
  RunState s = make_state(4, 1, 2);
  s.OUTPUT = {3.0};
  CallContext ctx{&s, program_with_writedata()};
  std::vector<Value> out;
  // The start call reads only its flag.
  writedata_entry(ctx, 1, out, {Absent{}, Absent{}, std::string("init")});
  EXPECT_EQ(s.NextRow, 0u);
  writedata_entry(ctx, 0, out, {0.5, Column{1.0, 2.0}, std::string("")});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(std::get<double>(out[0]), 0.0);
  EXPECT_EQ(s.NextRow, 1u);
  EXPECT_EQ(s.DATA.at(0, 0), 3.0);
  EXPECT_EQ(s.TIMEPOINTS[0], 0.5);
  EXPECT_EQ(s.recorder.lastStates, (std::vector<double>{1.0, 2.0}));
  const std::vector<Value> no_flag = {0.5, Column{}};
  const std::vector<Value> no_time = {Absent{}, Column{}, std::string("")};
  EXPECT_THROW(writedata_entry(ctx, 1, out, no_flag), Error);
  EXPECT_THROW(writedata_entry(ctx, 1, out, no_time), Error);

  IntegrateData_entry(ctx, 0, out, {2.5, Column{}, std::string("done")});
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(s.recorder.lastTime, 2.5);
}

TEST(WritedataOutputFunction, RecordsIntoItsState) {
  RunState s = make_state(4, 1, 1);
  s.OUTPUT = {8.0};
  const OutputFunction f = writedata_output_function(s);
  const double y[] = {1.0};
  EXPECT_EQ(f.fn(f.ctx, 0.0, y, 1, "init"), 0);
  EXPECT_EQ(f.fn(f.ctx, 1.0, y, 1, ""), 0);
  EXPECT_EQ(f.fn(f.ctx, 1.0, y, 1, "done"), 0);
  EXPECT_EQ(s.NextRow, 1u);
  EXPECT_EQ(s.DATA.at(0, 0), 8.0);
}

}  // namespace
}  // namespace simdriver
