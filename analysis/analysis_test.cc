// Peaks, refinement, summaries, circadian time and light/dark phases, against analytic signals.
#include "analysis/analysis.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace simdriver::analysis {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::uint64_t kSeed = 20240611;

// Every table row carries a label; it names the test instance and its failures.
template <class Row>
requires requires(const Row& r) { r.label; }
void PrintTo(const Row& r, std::ostream* os) { *os << r.label; }

struct LabelName {
  template <class Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    std::string name;
    for (const char* p = info.param.label; *p; ++p) {
      if (std::isalnum(static_cast<unsigned char>(*p))) {
        name += *p;
      } else if (!name.empty() && name.back() != '_') {
        name += '_';
      }
    }
    return name;
  }
};

struct Series {
  std::vector<double> t;
  std::vector<double> v;
};

// f sampled from 0 to at most `end` in steps drawn from [0.2, 1] h, as an
// adaptive integrator leaves them.
template <class F>
Series sampled(double end, F f) {
  // Raw generator output, so that the steps are the same with every standard library.
  std::mt19937_64 gen(kSeed);
  Series s;
  for (double t = 0; t <= end; t += 0.2 + 0.8 * static_cast<double>(gen() >> 11) * 0x1.0p-53) {
    s.t.push_back(t);
    s.v.push_back(f(t));
  }
  return s;
}

std::vector<Turn> peaks_of(const std::vector<Turn>& turns) {
  std::vector<Turn> peaks;
  for (const Turn& turn : turns)
    if (turn.kind == TurnKind::kPeak) peaks.push_back(turn);
  return peaks;
}

void expect_alternating(const std::vector<Turn>& turns) {
  for (std::size_t i = 1; i < turns.size(); ++i) {
    EXPECT_NE(turns[i].kind, turns[i - 1].kind) << "turns " << i - 1 << " and " << i;
    EXPECT_GT(turns[i].row, turns[i - 1].row) << "turns " << i - 1 << " and " << i;
  }
}

// "T0 P3 ...": kind and row of each turn, for comparing with hand-worked sequences.
std::string describe(const std::vector<Turn>& turns) {
  std::string out;
  for (const Turn& turn : turns) {
    if (!out.empty()) out += ' ';
    out += (turn.kind == TurnKind::kPeak ? "P" : "T") + std::to_string(turn.row);
  }
  return out;
}

// An empty want means the field must be empty; a NaN want means NaN.
void expect_optional_near(const std::optional<double>& got, const std::optional<double>& want,
                          double tol, const char* field) {
  if (!want) {
    EXPECT_FALSE(got.has_value()) << field << " should be empty but is " << got.value_or(0);
    return;
  }
  ASSERT_TRUE(got.has_value()) << field << " is empty, want " << *want;
  if (std::isnan(*want)) {
    EXPECT_TRUE(std::isnan(*got)) << field << " is " << *got << ", want NaN";
  } else {
    EXPECT_NEAR(*got, *want, tol) << field;
  }
}

// ---------------------------------------------------------------------------
// Main turns on small hand-worked series

struct HandCase {
  const char* label;
  std::vector<double> v;
  double fraction;
  std::string turns;
};

class HandWorkedTurns : public ::testing::TestWithParam<HandCase> {};

TEST_P(HandWorkedTurns, AreTheMovesOfAtLeastTheThreshold) {
  const HandCase& c = GetParam();
  std::vector<double> t;
  for (std::size_t i = 0; i < c.v.size(); ++i) t.push_back(0.5 * i + 0.1 * (i % 3));
  EXPECT_EQ(describe(find_turns(t, c.v, c.fraction)), c.turns);
}

INSTANTIATE_TEST_SUITE_P(
    analysis, HandWorkedTurns,
    ::testing::Values(
        // h = 0.5 * 10 = 5 in the next two rows.
        HandCase{"dip of exactly h is a turn", {0, 10, 5, 10, 0}, 0.5, "P1 T2 P3"},
        HandCase{"dip just short of h is not", {0, 10, 5.5, 9, 0}, 0.5, "P1"},
        // h = 5, the whole range: each move is exactly h.
        HandCase{"first rise of exactly h", {0, 5, 0}, 1.0, "P1"},
        HandCase{"first fall of exactly h", {5, 0, 5}, 1.0, "T1"},
        // h = 2: the rise from 6 to 7 on the way down is no trough.
        HandCase{"small rise inside a fall", {0, 10, 6, 7, 2, 10}, 0.2, "P1 T4"},
        // A dip of 4 stands out against a range of 10 but not of 20.
        HandCase{"dip against a range of 10", {0, 10, 6, 10, 0}, 0.3, "P1 T2 P3"},
        HandCase{"same dip against a range of 20", {0, 10, 6, 10, 0, -10}, 0.3, "P1"},
        HandCase{"falling start opens with a trough", {10, 0, 10}, 0.1, "T1"},
        HandCase{"rising series has no turn", {0, 1, 2, 3}, 0.1, ""},
        HandCase{"last extreme needs the move after it", {0, 10, 0, 10}, 0.1, "P1 T2"},
        HandCase{"flat", {3, 3, 3, 3}, 0.1, ""},
        HandCase{"NaN value", {0, 10, kNaN, 0, 10, 0}, 0.1, ""},
        HandCase{"infinite value", {0, kInf, 0, 10, 0}, 0.1, ""}, HandCase{"one row", {1}, 0.1, ""},
        HandCase{"no rows", {}, 0.1, ""}),
    LabelName());

// ---------------------------------------------------------------------------
// Refinement by the parabola through the extreme row and its neighbours

struct RefineCase {
  const char* label;
  std::vector<double> t;
  std::vector<double> v;
  std::size_t row;
  TurnKind kind;
  Vertex want;
};

// y0 + a (t - x0)^2 sampled at t: the parabola refinement must return its vertex.
RefineCase parabola(const char* label, std::vector<double> t, std::size_t row, double x0, double y0,
                    double a) {
  std::vector<double> v;
  for (const double x : t) v.push_back(y0 + a * (x - x0) * (x - x0));
  return {label, t, v, row, a < 0 ? TurnKind::kPeak : TurnKind::kTrough, {x0, y0}};
}

class Refine : public ::testing::TestWithParam<RefineCase> {};

TEST_P(Refine, GivesTheVertexOrKeepsTheRow) {
  const RefineCase& c = GetParam();
  const Vertex got = refine(c.t, c.v, c.row, c.kind);
  EXPECT_NEAR(got.time, c.want.time, 1e-12);
  EXPECT_NEAR(got.value, c.want.value, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    analysis, Refine,
    ::testing::Values(
        parabola("peak left of the middle row", {0, 0.9, 1.2}, 1, 0.7, 3, -2),
        parabola("peak right of the middle row", {0, 0.3, 1.3}, 1, 0.5, 1, -0.5),
        parabola("peak on the middle row", {10, 10.2, 11}, 1, 10.2, 0, -1),
        parabola("trough", {2, 2.9, 3.1}, 1, 2.6, -1, 4),
        parabola("row inside a longer series", {0, 1, 1.5, 2.5, 4}, 2, 1.8, 2, -1),
        // Not the extreme of its three rows: the vertex at 5 lies outside the data.
        RefineCase{"vertex beyond the neighbours keeps the row",
                   {0, 1, 2},
                   {-25, -16, -9},
                   1,
                   TurnKind::kPeak,
                   {1, -16}},
        RefineCase{"first row kept", {0, 1, 2}, {5, 1, 0}, 0, TurnKind::kPeak, {0, 5}},
        RefineCase{"last row kept", {0, 1, 2}, {0, 1, 5}, 2, TurnKind::kPeak, {2, 5}},
        RefineCase{"straight line kept", {0, 1, 3}, {0, 1, 3}, 1, TurnKind::kPeak, {1, 1}},
        RefineCase{"peak opening upward kept", {0, 1, 2}, {0, 1, 3}, 1, TurnKind::kPeak, {1, 1}},
        RefineCase{
            "trough opening downward kept", {0, 1, 2}, {0, 1, 1.5}, 1, TurnKind::kTrough, {1, 1}}),
    LabelName());

// ---------------------------------------------------------------------------
// Sines at uneven steps: cos(2 pi (t - first_peak) / period) + wiggle * sin(2 pi t / 0.37)

struct SineCase {
  const char* label;
  double period;
  double first_peak;
  double wiggle;
  int cycles;
  double time_tol;   // refined peak times and period
  double value_tol;  // refined peak values
};

class Sine : public ::testing::TestWithParam<SineCase> {};

TEST_P(Sine, HasOneMainPeakPerCycleAtTheTrueTime) {
  const SineCase& c = GetParam();
  // Ending 0.6 of a cycle after the last peak leaves it the fall that records it.
  const double end = c.first_peak + (c.cycles - 1 + 0.6) * c.period;
  const Series s = sampled(end, [&](double t) {
    return 3 + std::cos(2 * kPi * (t - c.first_peak) / c.period) +
           c.wiggle * std::sin(2 * kPi * t / 0.37);
  });
  const std::vector<Turn> turns = find_turns(s.t, s.v);
  expect_alternating(turns);
  const std::vector<Turn> peaks = peaks_of(turns);

  // The first row is never a peak, however the series starts.
  const std::size_t skip = 0;
  ASSERT_EQ(peaks.size(), c.cycles + skip);
  for (const Turn& turn : turns) EXPECT_NE(turn.row, 0u);
  for (int k = 0; k < c.cycles; ++k) {
    EXPECT_NEAR(peaks[k + skip].time, c.first_peak + k * c.period, c.time_tol) << "peak " << k;
    EXPECT_NEAR(peaks[k + skip].value, 4.0, c.value_tol) << "peak " << k;
  }

  const Summary sum = summarize(s.t, s.v, Schedule{});
  EXPECT_EQ(sum.peaks, peaks.size());
  ASSERT_TRUE(sum.period_h && sum.period_sd_h);
  EXPECT_NEAR(*sum.period_h, c.period, c.time_tol);
  EXPECT_LT(*sum.period_sd_h, c.time_tol);
  // Peak minus trough, twice the cosine's amplitude; over the mean 3 of whole and half cycles.
  ASSERT_TRUE(sum.amplitude);
  EXPECT_NEAR(*sum.amplitude, 2.0, 2 * c.value_tol);
  expect_optional_near(sum.relative_amplitude, 2.0 / 3, 2 * c.value_tol, "relative_amplitude");
  expect_optional_near(sum.damping_per_cycle, 1.0, 2 * c.value_tol, "damping_per_cycle");
  ASSERT_EQ(sum.sections.size(), 1u);
  EXPECT_EQ(sum.sections[0].rhythm, Rhythm::kRhythmic) << sum.sections[0].reason;
}

INSTANTIATE_TEST_SUITE_P(
    analysis, Sine,
    ::testing::Values(SineCase{"24 h", 24, 7.5, 0, 10, 0.01, 1e-3},
                      SineCase{"23.3 h", 23.3, 3.1, 0, 12, 0.01, 1e-3},
                      SineCase{"24 h starting on the fall", 24, 15, 0, 8, 0.01, 1e-3},
                      SineCase{"24 h with wiggles of 1e-4", 24, 7.5, 1e-4, 10, 0.02, 1e-3},
                      // Wiggles this size move the refined peak but must not split it.
                      SineCase{"23.3 h with wiggles of 0.04", 23.3, 3.1, 0.04, 12, 1.0, 0.05}),
    LabelName());

struct FewPeaksCase {
  const char* label;
  int peaks;
  std::optional<double> period;
};

class FewPeaks : public ::testing::TestWithParam<FewPeaksCase> {};

TEST_P(FewPeaks, NeedTwoIntervalsForAPeriod) {
  const FewPeaksCase& c = GetParam();
  const double end = 7.5 + (c.peaks - 1 + 0.6) * 24;
  const Series s = sampled(end, [](double t) { return std::cos(2 * kPi * (t - 7.5) / 24); });
  const Summary sum = summarize(s.t, s.v, Schedule{});
  EXPECT_EQ(sum.peaks, static_cast<std::size_t>(c.peaks));
  ASSERT_TRUE(sum.last_peak_h);
  EXPECT_NEAR(*sum.last_peak_h, 7.5 + (c.peaks - 1) * 24, 0.01);
  expect_optional_near(sum.period_h, c.period, 0.01, "period_h");
  EXPECT_EQ(sum.period_sd_h.has_value(), c.period.has_value());
}

INSTANTIATE_TEST_SUITE_P(analysis, FewPeaks,
                         ::testing::Values(FewPeaksCase{"one peak", 1, std::nullopt},
                                           FewPeaksCase{"one interval", 2, std::nullopt},
                                           FewPeaksCase{"two intervals", 3, 24.0}),
                         LabelName());

// Cycles of set lengths: the phase runs linearly from trough to trough, so each peak
// lies mid-way through its cycle and peak k + 1 follows peak k by (L_k + L_k+1) / 2.
struct IrregularCase {
  const char* label;
  int cycles;
  double period, sd;
};

class Irregular : public ::testing::TestWithParam<IrregularCase> {};

TEST_P(Irregular, GivesMeanAndSampleSdOfTheLastIntervals) {
  const IrregularCase& c = GetParam();
  // Intervals 24, 24, 22, 24, 24, 24, 26.
  static constexpr double kLengths[] = {24, 24, 24, 20, 28, 20, 28, 24};
  double end = 0;
  for (const double length : kLengths) end += length;
  const Series s = sampled(end, [](double t) {
    double start = 0;
    std::size_t k = 0;
    while (k + 1 < std::size(kLengths) && t >= start + kLengths[k]) start += kLengths[k++];
    return -std::cos(2 * kPi * (static_cast<double>(k) + (t - start) / kLengths[k]));
  });
  const Summary sum = summarize(s.t, s.v, Schedule{}, {.cycles = c.cycles});
  EXPECT_EQ(sum.peaks, std::size(kLengths));
  expect_optional_near(sum.period_h, c.period, 0.01, "period_h");
  expect_optional_near(sum.period_sd_h, c.sd, 0.01, "period_sd_h");
}

INSTANTIATE_TEST_SUITE_P(analysis, Irregular,
                         ::testing::Values(
                             // 22, 24, 24, 24, 26: squared deviations 4 + 4 over 4.
                             IrregularCase{"last 5 intervals", 5, 24, std::sqrt(2.0)},
                             // 24, 26: squared deviations 1 + 1 over 1.
                             IrregularCase{"last 2 intervals", 2, 25, std::sqrt(2.0)},
                             // All seven: squared deviations 4 + 4 over 6.
                             IrregularCase{"more cycles than the run has", 20, 24,
                                           std::sqrt(8.0 / 6)}),
                         LabelName());

// ---------------------------------------------------------------------------
// A decaying oscillation exp(-t / tau) sin(2 pi t / 24)
//
// Its extremes lie where tan(w t) = w tau, so at t_j = (atan(w tau) + j pi) / w,
// peaks for even j, with values (-1)^j exp(-t_j / tau) sin(atan(w tau)). Extreme j
// is a main turn while the swing |E_j| + |E_j+1| to the next is at least h.

struct DecayCase {
  const char* label;
  int cycles;
};

class Decaying : public ::testing::TestWithParam<DecayCase> {
 protected:
  static constexpr double kTau = 100;
  static constexpr double kPeriod = 24;
  static constexpr double kEnd = 400;
  // Chosen so that the last main swing and the first one below h are 6% either side.
  static constexpr double kFraction = 0.096;
  const double w = 2 * kPi / kPeriod;

  double extreme_time(int j) const { return (std::atan(w * kTau) + j * kPi) / w; }
  double extreme_value(int j) const {
    return (j % 2 == 0 ? 1 : -1) * std::exp(-extreme_time(j) / kTau) *
           std::sin(std::atan(w * kTau));
  }
  double swing(int j) const { return std::abs(extreme_value(j)) + std::abs(extreme_value(j + 1)); }
};

TEST_P(Decaying, CountsPeaksOnlyWhileTheyStandOut) {
  const int cycles = GetParam().cycles;
  const Series s = sampled(kEnd, [&](double t) { return std::exp(-t / kTau) * std::sin(w * t); });
  const double h = kFraction * (extreme_value(0) - extreme_value(1));
  int last_main = 0;
  while (swing(last_main + 1) >= h) ++last_main;
  // The setup must not sit on the threshold, and must leave peaks below it.
  ASSERT_GT(swing(last_main), 1.04 * h);
  ASSERT_LT(swing(last_main + 1), h / 1.04);
  ASSERT_LT(extreme_time(last_main + 6), kEnd);

  const std::vector<Turn> turns = find_turns(s.t, s.v, kFraction);
  expect_alternating(turns);
  // The rising start is no turn; the analytic extremes 0 to last_main are.
  ASSERT_EQ(turns.size(), static_cast<std::size_t>(last_main + 1));
  for (int j = 0; j <= last_main; ++j) {
    const Turn& turn = turns[j];
    EXPECT_EQ(turn.kind, j % 2 == 0 ? TurnKind::kPeak : TurnKind::kTrough) << "extreme " << j;
    EXPECT_NEAR(turn.time, extreme_time(j), 0.01) << "extreme " << j;
    EXPECT_NEAR(turn.value, extreme_value(j), 1e-3) << "extreme " << j;
    if (j >= 2 && j % 2 == 0) {
      EXPECT_LT(turn.value, turns[j - 2].value) << "peak " << j;
    }
  }

  // Amplitude over the last cycles + 1 main peaks and the main troughs after the first.
  const int main_peaks = last_main / 2 + 1;
  const int first = 2 * std::max(0, main_peaks - (cycles + 1));
  double peak_sum = 0, trough_sum = 0;
  int peak_count = 0, trough_count = 0;
  for (int j = first; j <= last_main; ++j) {
    if (j % 2 == 0) {
      peak_sum += extreme_value(j);
      ++peak_count;
    } else {
      trough_sum += extreme_value(j);
      ++trough_count;
    }
  }

  const Summary sum = summarize(s.t, s.v, Schedule{}, {.cycles = cycles, .fraction = kFraction});
  EXPECT_EQ(sum.peaks, static_cast<std::size_t>(main_peaks));
  ASSERT_TRUE(sum.period_h);
  EXPECT_NEAR(*sum.period_h, kPeriod, 0.01);
  ASSERT_TRUE(sum.last_peak_h);
  EXPECT_NEAR(*sum.last_peak_h, extreme_time(2 * (main_peaks - 1)), 0.01);
  ASSERT_TRUE(sum.amplitude);
  EXPECT_NEAR(*sum.amplitude, peak_sum / peak_count - trough_sum / trough_count, 2e-3);
  // Every swing shrinks by exp(-24 / tau) a cycle: damped, whatever the cycles read.
  expect_optional_near(sum.damping_per_cycle, std::exp(-kPeriod / kTau), 2e-3, "damping_per_cycle");
  EXPECT_EQ(sum.sections.at(0).rhythm, Rhythm::kDamped) << sum.sections.at(0).reason;
}

INSTANTIATE_TEST_SUITE_P(analysis, Decaying,
                         ::testing::Values(DecayCase{"last 2 cycles", 2},
                                           DecayCase{"last 5 cycles", 5},
                                           DecayCase{"more cycles than the run has", 20}),
                         LabelName());

// ---------------------------------------------------------------------------
// Series without cycles, and mean, min and max

struct LineCase {
  const char* label;
  double start;
  double slope;
  std::size_t peaks;
};

class Line : public ::testing::TestWithParam<LineCase> {};

TEST_P(Line, HasNoPeriodAndExactMoments) {
  const LineCase& c = GetParam();
  const Series s = sampled(100, [&](double t) { return c.start + c.slope * t; });
  const double last = c.start + c.slope * s.t.back();
  const Summary sum = summarize(s.t, s.v, Schedule{});
  EXPECT_EQ(sum.peaks, c.peaks);
  EXPECT_FALSE(sum.period_h || sum.period_sd_h || sum.period_free_h || sum.amplitude);
  // The trapezoid rule is exact on a line, and t starts at 0.
  expect_optional_near(sum.mean, (c.start + last) / 2, 1e-9, "mean");
  expect_optional_near(sum.min, std::min(c.start, last), 1e-12, "min");
  expect_optional_near(sum.max, std::max(c.start, last), 1e-12, "max");
}

INSTANTIATE_TEST_SUITE_P(
    analysis, Line,
    ::testing::Values(LineCase{"flat", 2.5, 0, 0}, LineCase{"rising", 1, 2, 0},
                      // Its first row is where the record starts, not a peak.
                      LineCase{"falling", 5, -0.1, 0}),
    LabelName());

struct MomentsCase {
  const char* label;
  std::vector<double> t;
  std::vector<double> v;
  std::optional<double> mean, min, max;
};

class Moments : public ::testing::TestWithParam<MomentsCase> {};

TEST_P(Moments, AreTimeWeighted) {
  const MomentsCase& c = GetParam();
  const Summary sum = summarize(c.t, c.v, Schedule{});
  expect_optional_near(sum.mean, c.mean, 1e-12, "mean");
  expect_optional_near(sum.min, c.min, 1e-12, "min");
  expect_optional_near(sum.max, c.max, 1e-12, "max");
}

INSTANTIATE_TEST_SUITE_P(analysis, Moments,
                         ::testing::Values(
                             // (1 * 1 + 3 * 2) / 4, where the mean of the rows would be 4 / 3.
                             MomentsCase{"weighted by time", {0, 1, 4}, {0, 2, 2}, 1.75, 0, 2},
                             MomentsCase{"not starting at 0", {10, 12}, {1, 3}, 2, 1, 3},
                             MomentsCase{"one row", {5}, {3}, 3, 3, 3},
                             MomentsCase{"NaN value", {0, 1, 2}, {1, kNaN, 3}, kNaN, kNaN, kNaN},
                             MomentsCase{
                                 "no rows", {}, {}, std::nullopt, std::nullopt, std::nullopt}),
                         LabelName());

struct AmplitudeCase {
  const char* label;
  std::vector<double> t;
  std::vector<double> v;
  std::optional<double> amplitude;
};

class Amplitude : public ::testing::TestWithParam<AmplitudeCase> {};

TEST_P(Amplitude, NeedsAPeakAndATrough) {
  const AmplitudeCase& c = GetParam();
  expect_optional_near(summarize(c.t, c.v, Schedule{}).amplitude, c.amplitude, 1e-12, "amplitude");
}

INSTANTIATE_TEST_SUITE_P(
    analysis, Amplitude,
    ::testing::Values(AmplitudeCase{"a trough, a peak, a trough", {0, 1, 2, 3, 4}, {10, 0, 10, 0, 10}, 10.0},
                      AmplitudeCase{
                          "last peak ends the run: the trough before", {0, 1, 2, 3}, {10, 0, 10, 0}, 10.0},
                      AmplitudeCase{"peak only", {0, 1}, {10, 0}, std::nullopt},
                      AmplitudeCase{"trough only", {0, 1}, {0, 10}, std::nullopt}),
    LabelName());

// ---------------------------------------------------------------------------
// Sections: cos with peaks at ZT 7.5 and period 24 h up to t = 240, then 25 h,
// phase continuous. Peaks at 7.5 + 24 k up to 223.5, then 247.8125 + 25 m.

struct SectionCase {
  const char* label;
  Schedule schedule;
  std::optional<double> period_ld, period_free, peak_zt;
};

Schedule cycles_then_free(double cycles_end, std::vector<double> lights_on, double run_end) {
  Schedule s;
  s.cycles_end = cycles_end;
  s.lights_on = std::move(lights_on);
  s.run_end = run_end;
  return s;
}

std::vector<double> lights_on_every_day_before(double end) {
  std::vector<double> on;
  for (double t = 0; t < end; t += 24) on.push_back(t);
  return on;
}

class Sections : public ::testing::TestWithParam<SectionCase> {};

TEST_P(Sections, GivePeriodsAndPhasePerSection) {
  const SectionCase& c = GetParam();
  const Series s = sampled(440, [](double t) {
    const double cycle = t < 240 ? (t - 7.5) / 24 : (240 - 7.5) / 24 + (t - 240) / 25;
    return std::cos(2 * kPi * cycle);
  });
  const Summary sum = summarize(s.t, s.v, c.schedule);
  expect_optional_near(sum.period_ld_h, c.period_ld, 0.01, "period_ld_h");
  expect_optional_near(sum.period_free_h, c.period_free, 0.01, "period_free_h");
  expect_optional_near(sum.peak_zt_h, c.peak_zt, 0.01, "peak_zt_h");
  // period_h is the run's last section's: here the free run's, never a mean across sections.
  expect_optional_near(sum.period_h, c.period_free, 0.01, "period_h");
  EXPECT_EQ(sum.peaks, 18u);
  expect_optional_near(sum.last_peak_h, 422.8125, 0.01, "last_peak_h");
}

INSTANTIATE_TEST_SUITE_P(
    analysis, Sections,
    ::testing::Values(
        SectionCase{"cycles then free run",
                    cycles_then_free(240, lights_on_every_day_before(240), 440),
                    24.0, 25.0, 7.5},
        SectionCase{"no cycle section", cycles_then_free(0, {}, 440), std::nullopt, 25.0,
                    std::nullopt},
        SectionCase{"cycles_end without lights-on", cycles_then_free(240, {}, 440),
                    std::nullopt, 25.0, std::nullopt},
        // Peaks at 7.5 and 31.5 only.
        SectionCase{"one interval in the cycles",
                    cycles_then_free(40, {0, 24}, 440), std::nullopt, 25.0,
                    7.5},
        SectionCase{"no peak in the cycles", cycles_then_free(5, {0}, 440),
                    std::nullopt, 25.0, std::nullopt},
        SectionCase{"latest lights-on before the peak",
                    cycles_then_free(240, {0, 100, 220}, 440), 24.0, 25.0,
                    3.5},
        SectionCase{"no lights-on before the last cycle peak",
                    cycles_then_free(240, {230}, 440), 24.0, 25.0,
                    std::nullopt},
        // Free-run peaks at 247.8, 272.8, 297.8 up to 300, and only two up to 280.
        SectionCase{"free run up to 300",
                    cycles_then_free(240, lights_on_every_day_before(240), 300),
                    24.0, 25.0, 7.5},
        SectionCase{"free run up to 280",
                    cycles_then_free(240, lights_on_every_day_before(240), 280),
                    24.0, std::nullopt, 7.5}),
    LabelName());

// ---------------------------------------------------------------------------
// Light/dark phases as the recorder segments them

struct PhaseCase {
  const char* label;
  std::vector<double> t;
  std::vector<double> ld;
  std::vector<double> light;
  std::vector<double> dark;
};

class Phases : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(Phases, CloseAsTheRecorderCloses) {
  const PhaseCase& c = GetParam();
  const PhaseDurations got = phase_durations(c.t, c.ld);
  EXPECT_EQ(got.light, c.light);
  EXPECT_EQ(got.dark, c.dark);
}

INSTANTIATE_TEST_SUITE_P(
    analysis, Phases,
    ::testing::Values(
        PhaseCase{"all light", {0, 1, 3, 4}, {1, 1, 1, 1}, {4}, {}},
        PhaseCase{"all dark", {0, 2, 5}, {0, 0, 0}, {}, {5}},
        // The step into the dark row belongs to the light phase.
        PhaseCase{"light then dark", {0, 1, 3, 4, 7}, {1, 1, 0, 0, 0}, {3}, {4}},
        PhaseCase{"two cycles", {0, 1, 2, 3, 4, 5, 6, 7}, {1, 1, 0, 0, 1, 1, 0, 0}, {2, 2}, {2, 1}},
        PhaseCase{"one light row among dark", {0, 1, 2, 3}, {0, 1, 0, 0}, {1}, {1, 1}},
        PhaseCase{"last step turns the light off", {0, 1, 3}, {1, 1, 0}, {3}, {}},
        PhaseCase{"last step turns the light on", {0, 2, 2.5}, {0, 0, 1}, {}, {2.5}},
        PhaseCase{
            "any nonzero level is light", {0, 0.5, 1.5, 2}, {0, 0.25, 1e-300, 0}, {1.5}, {0.5}},
        PhaseCase{"two rows across a switch", {0, 1}, {0, 1}, {}, {1}},
        PhaseCase{"one row", {0}, {1}, {}, {}}, PhaseCase{"no rows", {}, {}, {}, {}}),
    LabelName());

struct PerHourCase {
  const char* label;
  std::vector<double> integrals;
  std::vector<double> durations;
  std::optional<double> want;
};

class PerHour : public ::testing::TestWithParam<PerHourCase> {};

TEST_P(PerHour, IsTheMeanOfEachPhasesMean) {
  const PerHourCase& c = GetParam();
  expect_optional_near(per_hour(c.integrals, c.durations), c.want, 1e-12, "per_hour");
}

INSTANTIATE_TEST_SUITE_P(analysis, PerHour,
                         ::testing::Values(
                             // The light phases of "two cycles" above are [0, 2] and [4, 6]; the
                             // integrals of y = t over them are 2 and 10, their means 1 and 5.
                             PerHourCase{"y = t over two light phases", {2, 10}, {2, 2}, 3.0},
                             PerHourCase{"phases of unequal length", {2, 6}, {2, 3}, 1.5},
                             PerHourCase{"no phases", {}, {}, std::nullopt}),
                         LabelName());

// ---------------------------------------------------------------------------
// Circadian time and folded shifts

struct CircadianCase {
  const char* label;
  double t, lights_on, tau;
  double want;
};

class CircadianTime : public ::testing::TestWithParam<CircadianCase> {};

TEST_P(CircadianTime, CountsFromTheLastLightsOnInFreeRunningHours) {
  const CircadianCase& c = GetParam();
  const double ct = circadian_time(c.t, c.lights_on, c.tau);
  EXPECT_GE(ct, 0.0);
  EXPECT_LT(ct, 24.0);
  EXPECT_NEAR(ct, c.want, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    analysis, CircadianTime,
    ::testing::Values(CircadianCase{"at the lights-on", 216, 216, 24, 0},
                      CircadianCase{"later the same day", 228, 216, 24, 12},
                      CircadianCase{"one free-running cycle on is CT 0, not 24", 241, 216, 25, 0},
                      CircadianCase{"a 25 h cycle: 12.5 h on is CT 12", 228.5, 216, 25, 12},
                      CircadianCase{"a 20 h cycle: 5 h into day 3 is CT 6", 261, 216, 20, 6},
                      // 24 (248.06 - 216) / 24.03: the entrained example's first free MnPo peak.
                      CircadianCase{"the release's first peak", 248.06, 216, 24.03,
                                    24 * (248.06 - 216) / 24.03 - 24},
                      CircadianCase{"before the lights-on", 210, 216, 24, 18},
                      CircadianCase{"exactly a cycle back", 192, 216, 24, 0},
                      CircadianCase{"just below a cycle is 0, never 24", 216 - 1e-300, 216, 24, 0}),
    LabelName());

struct FoldCase {
  const char* label;
  double shift, tau;
  double want;
};

class FoldShift : public ::testing::TestWithParam<FoldCase> {};

TEST_P(FoldShift, FoldsIntoHalfOpenHalfCycle) {
  const FoldCase& c = GetParam();
  EXPECT_EQ(fold_shift(c.shift, c.tau), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    analysis, FoldShift,
    ::testing::Values(
        FoldCase{"exactly tau / 2 stays", 12, 24, 12},
        FoldCase{"exactly minus tau / 2 becomes tau / 2", -12, 24, 12},
        FoldCase{"just past tau / 2", 13, 24, -11},
        FoldCase{"just past minus tau / 2", -13, 24, 11}, FoldCase{"zero", 0, 24, 0},
        FoldCase{"a whole cycle", 24, 24, 0}, FoldCase{"a whole cycle back", -24, 24, 0},
        FoldCase{"three halves", 36, 24, 12}, FoldCase{"three halves back", -36, 24, 12},
        FoldCase{"two cycles and a bit", 50, 24, 2}, FoldCase{"tau 25, half", 12.5, 25, 12.5},
        FoldCase{"tau 25, minus half", -12.5, 25, 12.5},
        FoldCase{"tau 25, past half", 13, 25, -12}),
    LabelName());

// ---------------------------------------------------------------------------
// Malformed input

struct BadInputCase {
  const char* label;
  std::function<void()> call;
};

class BadInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(BadInput, IsRefused) { EXPECT_THROW(GetParam().call(), std::invalid_argument); }

const std::vector<double> kThree = {0, 1, 2};

INSTANTIATE_TEST_SUITE_P(
    analysis, BadInput,
    ::testing::Values(
        BadInputCase{"lengths differ",
                     [] {
                       find_turns(kThree, std::vector<double>{0, 1});
                     }},
        BadInputCase{"time goes back",
                     [] {
                       summarize(std::vector<double>{0, 2, 1}, kThree, Schedule{});
                     }},
        BadInputCase{"NaN time",
                     [] {
                       find_turns(std::vector<double>{0, kNaN, 2}, kThree);
                     }},
        BadInputCase{"fraction 0", [] { find_turns(kThree, kThree, 0); }},
        BadInputCase{"fraction NaN", [] { find_turns(kThree, kThree, kNaN); }},
        BadInputCase{"no cycles", [] { summarize(kThree, kThree, Schedule{}, {.cycles = 0}); }},
        BadInputCase{"refine past the end", [] { refine(kThree, kThree, 3, TurnKind::kPeak); }},
        BadInputCase{"phase lengths differ",
                     [] { phase_durations(kThree, std::vector<double>{1}); }},
        // Integrals and phases that do not pair one to one are no per-hour mean.
        BadInputCase{"more integrals than phases",
                     [] { per_hour(std::vector<double>{2, 6, 100}, std::vector<double>{2, 3}); }},
        BadInputCase{"more phases than integrals",
                     [] { per_hour(std::vector<double>{5}, std::vector<double>{2, 3}); }},
        BadInputCase{"integrals without phases",
                     [] { per_hour(std::vector<double>{1, 2}, std::vector<double>{}); }},
        BadInputCase{"tau 0", [] { circadian_time(1, 0, 0); }},
        BadInputCase{"negative tau", [] { fold_shift(1, -24); }}),
    LabelName());

}  // namespace
}  // namespace simdriver::analysis

namespace simdriver::analysis {
namespace {

// The phases with their ends, segmented as the recorder segments its integrals: a switch
// closes the phase at the row where it shows, and a last step across a switch opens none.
TEST(analysisClosedPhases, KeepTheirKindOrderAndEnds) {
  const std::vector<double> t = {0, 1, 2.5, 3, 4, 6};
  const std::vector<double> ld = {1, 1, 0, 0, 0.5, 0.5};
  const std::vector<Phase> phases = closed_phases(t, ld);
  ASSERT_EQ(phases.size(), 3u);
  EXPECT_TRUE(phases[0].light);
  EXPECT_EQ(phases[0].start, 0);
  EXPECT_EQ(phases[0].end, 2.5);
  EXPECT_EQ(phases[0].duration, 2.5);
  EXPECT_FALSE(phases[1].light);
  EXPECT_EQ(phases[1].start, 2.5);
  EXPECT_EQ(phases[1].end, 4);
  EXPECT_TRUE(phases[2].light);
  EXPECT_EQ(phases[2].end, 6);
  EXPECT_EQ(phases[2].duration, 2);
  // Ending on a switch: the dark phase it opened has no recorded time.
  EXPECT_EQ(closed_phases(std::vector<double>{0, 1, 2}, std::vector<double>{1, 1, 0}).size(), 1u);
}

TEST(analysisPhaseShifts, AreTheControlsPeaksMinusTheRunsFoldedAdvancesPositive) {
  struct Case {
    const char* label;
    double run_offset;  // the run's peaks lie this much after the control's
    double shift;
  };
  const Case cases[] = {{"advanced by 2 h", -2, 2}, {"delayed by 3.5 h", 3.5, -3.5},
                        {"advanced by 11 h", -11, 11}, {"delayed by 13 h, an advance of 11", 13, 11}};
  const double tau = 24;
  for (const Case& c : cases) {
    std::vector<double> control, run;
    for (int k = 0; k < 10; ++k) {
      control.push_back(7 + tau * k);
      run.push_back(7 + tau * k + c.run_offset);
    }
    const std::vector<Shift> shifts = phase_shifts(control, run, 100, tau);
    ASSERT_FALSE(shifts.empty()) << c.label;
    EXPECT_GE(shifts.front().control_peak, 100) << c.label;
    for (const Shift& s : shifts) EXPECT_NEAR(s.shift, c.shift, 1e-12) << c.label;
  }
  // No run peak within half a cycle: no shift for that cycle.
  EXPECT_TRUE(phase_shifts(std::vector<double>{10}, std::vector<double>{30}, 0, 24).empty());
}

}  // namespace
}  // namespace simdriver::analysis

namespace simdriver::analysis {
namespace {

// Times as the result files write them repeat for steps shorter than a microhour; the
// analysis takes them, and a peak at a repeated time keeps its row rather than divide by 0.
TEST(analysisRepeatedTimes, AreTakenAndRefineNothing) {
  const std::vector<double> t = {0, 1, 2, 2, 3, 4};
  const std::vector<double> v = {0, 5, 10, 10, 5, 0};
  const std::vector<Turn> turns = find_turns(t, v);
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0].kind, TurnKind::kPeak);
  EXPECT_EQ(turns[0].time, 2.0);
  EXPECT_EQ(turns[0].value, 10.0);
  const Summary s = summarize(t, v, Schedule{});
  EXPECT_EQ(s.peaks, 1u);
  ASSERT_TRUE(s.mean.has_value());
  EXPECT_DOUBLE_EQ(*s.mean, 5.0);
  EXPECT_EQ(phase_durations(t, std::vector<double>{1, 1, 1, 0, 0, 0}).light,
            (std::vector<double>{2}));
}

}  // namespace
}  // namespace simdriver::analysis
