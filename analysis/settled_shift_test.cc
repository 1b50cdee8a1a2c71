// The settled shift against runs whose shifts are known: constant, relaxing, drifting, folded.
#include "analysis/settled_shift.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace simdriver::analysis {
namespace {

constexpr double kTau = 24.0;

// Control peaks every tau from 10 h; the run's k-th peak is the control's minus shift(k), so
// that its shift at cycle k is shift(k) exactly.
struct Case {
  const char* label;
  int cycles;                          // control peaks after `from`
  std::function<double(int)> shift;    // the run's shift at cycle k = 0, 1, ...
  std::vector<int> lost = {};          // cycles where the run has no peak
  Settling want;
  std::optional<double> want_last;     // the last shift read
  std::optional<double> want_change;
  std::string reason_part = "";
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

class SettledShiftTest : public ::testing::TestWithParam<Case> {};

TEST_P(SettledShiftTest, StatusShiftsAndReason) {
  const Case& c = GetParam();
  const double from = 100;
  std::vector<double> control, run;
  // Two cycles before `from` too: they must not count.
  for (int k = -2; k < c.cycles; ++k) {
    const double t = from + 10 + k * kTau;
    control.push_back(t);
    bool lost = false;
    for (const int l : c.lost) lost = lost || l == k;
    if (!lost) run.push_back(t - c.shift(k < 0 ? 0 : k));
  }
  const SettledShift s = settled_shift(control, run, from, kTau, 0.01);
  EXPECT_EQ(settling_name(s.settling), std::string(settling_name(c.want)));
  ASSERT_EQ(s.last.has_value(), c.want_last.has_value());
  if (c.want_last) {
    EXPECT_NEAR(*s.last, *c.want_last, 1e-9);
  }
  ASSERT_EQ(s.change.has_value(), c.want_change.has_value());
  if (c.want_change) {
    EXPECT_NEAR(*s.change, *c.want_change, 1e-9);
  }
  // Only a settled shift is ever given as the shift.
  EXPECT_EQ(s.shift().has_value(), c.want == Settling::kSettled);
  EXPECT_NE(s.reason.find(c.reason_part), std::string::npos) << s.reason;
  EXPECT_EQ(s.reason.empty(), c.want == Settling::kSettled) << s.reason;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SettledShiftTest,
    ::testing::Values(
        Case{"a constant shift over five cycles", 5, [](int) { return -4.82; }, {}, Settling::kSettled,
             -4.82, 0.0},
        // Shifts 1, 0.1, 0.01, 0.001 from -5: the last change (0.009 h) is small, but the period
        // before it is still 0.09 h off.
        Case{"relaxing by a factor of ten a cycle", 4, [](int k) { return -5 + std::pow(0.1, k); }, {},
             Settling::kUnsettled, -4.999, -0.009, "the one but last period 24.09 h"},
        Case{"relaxing, read one cycle longer", 5, [](int k) { return -5 + std::pow(0.1, k); }, {},
             Settling::kSettled, -4.9999, -0.0009},
        Case{"drifting by 0.1 h a cycle never settles", 8, [](int k) { return 1 + 0.1 * k; }, {},
             Settling::kUnsettled, 1.7, 0.1, "the shift changed by 0.1 h"},
        // 11.9995 and 12.0005 h in turn, one phase either side of the fold: the control peaks
        // half a period and more from any peak are not read, the others agree, and the run's
        // periods are 24 h give or take 0.001.
        Case{"a shift at half a period, either side of the fold", 5,
             [](int k) { return k % 2 == 0 ? 11.9995 : 12.0005; }, {}, Settling::kSettled, 11.9995, 0.0},
        Case{"two cycles are too few", 2, [](int) { return 3.0; }, {}, Settling::kUnsettled, 3.0, 0.0,
             "read over 2 cycles; settling needs 3"},
        Case{"one cycle has no change", 1, [](int) { return 3.0; }, {}, Settling::kUnsettled, 3.0,
             std::nullopt, "read over 1 cycle"},
        // The run lost its peak of cycle 3: its last period spans two of the control's.
        Case{"a lost cycle", 5, [](int) { return 2.0; }, {3}, Settling::kUnsettled, 2.0, 0.0,
             "the last period 48 h"},
        Case{"no peak near the control's", 3, [](int) { return 0.0; }, {0, 1, 2}, Settling::kNone,
             std::nullopt, std::nullopt, "no peak after the pulse"}),
    [](const ::testing::TestParamInfo<Case>& info) {
      std::string name;
      for (const char* p = info.param.label; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

TEST(SettledShift, RefusesABadSettleOrTau) {
  const std::vector<double> peaks{10, 34, 58};
  EXPECT_THROW(settled_shift(peaks, peaks, 0, kTau, -0.01), std::invalid_argument);
  EXPECT_THROW(settled_shift(peaks, peaks, 0, kTau, std::nan("")), std::invalid_argument);
  EXPECT_THROW(settled_shift(peaks, peaks, 0, 0), std::invalid_argument);
}

}  // namespace
}  // namespace simdriver::analysis
