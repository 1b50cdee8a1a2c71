// What the light does to the analysis: no parabola across a switch, light-driven turns left out
// of periods, and each section's rhythm with its reason.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis.h"

namespace simdriver::analysis {
namespace {

constexpr double kPi = std::numbers::pi;

struct Series {
  std::vector<double> t;
  std::vector<double> v;
};

// f at steps cycling through 0.23, 0.31 and 0.37 h from 0 to `end`: uneven, never on a switch.
Series sampled(double end, const std::function<double(double)>& f) {
  Series s;
  const double steps[] = {0.23, 0.31, 0.37};
  for (std::size_t k = 0; s.t.empty() || s.t.back() < end; ++k) {
    const double t = s.t.empty() ? 0 : s.t.back() + steps[k % 3];
    s.t.push_back(t);
    s.v.push_back(f(t));
  }
  return s;
}

Schedule with_sections(std::vector<Section> sections, std::vector<double> switches,
                       double cycles_end = 0, std::vector<double> lights_on = {}) {
  Schedule s;
  s.cycles_end = cycles_end;
  s.lights_on = std::move(lights_on);
  s.run_end = sections.back().end;
  s.switches = std::move(switches);
  s.sections = std::move(sections);
  return s;
}

// A light/dark square wave, 1 in the light of 12:12 cycles and 0 in the dark, as a rate that
// light switches on and off shows it.
TEST(LightSwitches, NoParabolaAcrossOneDrawsAnExtremeTheDataNeverHad) {
  const Series s = sampled(120, [](double t) { return std::fmod(t, 24) < 12 ? 1.0 : 0.0; });
  std::vector<double> switches;
  for (double x = 12; x < 120; x += 12) switches.push_back(x);
  // The fault being guarded against: a parabola through the rows either side of a switch.
  bool outside = false;
  for (const Turn& turn : find_turns(s.t, s.v)) outside = outside || turn.value > 1 || turn.value < 0;
  ASSERT_TRUE(outside) << "the fixture no longer shows a parabola across a switch";

  const Schedule schedule =
      with_sections({{SectionKind::kCycles, 0, 120}}, switches, 120, {0, 24, 48, 72, 96});
  const std::vector<Turn> turns = scheduled_turns(s.t, s.v, schedule);
  ASSERT_GE(turns.size(), 8u);
  for (const Turn& turn : turns) {
    EXPECT_EQ(turn.time, turn.row_time) << "turn at " << turn.row_time;
    EXPECT_EQ(turn.value, turn.row_value) << "turn at " << turn.row_time;
    EXPECT_TRUE(turn.light_driven) << "turn at " << turn.row_time;
  }
  // Every peak is the light's: the cycles drive the output, and it has no clock period.
  const Summary sum = summarize(s.t, s.v, schedule);
  EXPECT_EQ(sum.peaks, 0u);
  EXPECT_FALSE(sum.period_ld_h.has_value());
  ASSERT_EQ(sum.sections.size(), 1u);
  EXPECT_EQ(sum.sections[0].rhythm, Rhythm::kDriven) << sum.sections[0].reason;
}

// The pulse example's production rate around its pulse at 64 h: a step of 2 across the switch.
TEST(LightSwitches, AStepAcrossASwitchKeepsTheRow) {
  const std::vector<double> t = {63.983347, 63.991322, 63.997302, 64.000354, 64.003406};
  const std::vector<double> v = {0.013121, 0.013112, 0.013106, 2.013102, 2.013099};
  const std::vector<double> switches = {64};
  const Vertex across = refine(t, v, 2, TurnKind::kTrough);
  ASSERT_LT(across.value, 0) << "the fixture no longer shows a parabola across the step";
  const Vertex kept = refine(t, v, 2, TurnKind::kTrough, switches);
  EXPECT_EQ(kept.time, t[2]);
  EXPECT_EQ(kept.value, v[2]);
  // A switch at a row's own time is not between rows: the three rows after it refine.
  const Vertex after = refine(std::vector<double>{64, 64.5, 65}, std::vector<double>{0, 1, 0}, 1,
                              TurnKind::kPeak, switches);
  EXPECT_NEAR(after.time, 64.5, 1e-12);
}

// A 24 h clock in darkness, 1 + 0.5 cos(2 pi (t - 7) / 24), with a light pulse from 64 to 65 h
// that drives it up by 3 per hour, the excess then decaying within an hour or so.
double pulsed_clock(double t) {
  const double clock = 1 + 0.5 * std::cos(2 * kPi * (t - 7) / 24);
  if (t < 64) return clock;
  if (t < 65) return clock + 3 * (t - 64);
  return clock + 3 * std::exp(-3 * (t - 65));
}

TEST(LightDrivenTurns, AreLeftOutOfPeriodsAndPhases) {
  // Short enough that the last five intervals would reach back across the pulse.
  const Series s = sampled(170, pulsed_clock);
  const Schedule schedule = with_sections(
      {{SectionKind::kDark, 0, 64}, {SectionKind::kPulse, 64, 65}, {SectionKind::kDark, 65, 170}},
      {64, 65});
  const std::vector<Turn> turns = scheduled_turns(s.t, s.v, schedule);
  std::size_t driven_peaks = 0;
  for (const Turn& turn : turns) {
    if (turn.kind != TurnKind::kPeak) continue;
    if (turn.light_driven) {
      ++driven_peaks;
      EXPECT_NEAR(turn.row_time, 65, 0.4) << "the pulse's peak";
    } else {
      // Clock peaks at 7 + 24 k, whatever the pulse did.
      const double k = std::round((turn.time - 7) / 24);
      EXPECT_NEAR(turn.time, 7 + 24 * k, 0.01);
    }
  }
  EXPECT_EQ(driven_peaks, 1u);

  const Summary sum = summarize(s.t, s.v, schedule);
  EXPECT_EQ(sum.light_driven_peaks, 1u);
  ASSERT_TRUE(sum.period_free_h && sum.period_sd_h);
  EXPECT_NEAR(*sum.period_free_h, 24, 0.01);
  EXPECT_LT(*sum.period_sd_h, 0.01);
  EXPECT_EQ(sum.period_section, std::optional<std::size_t>(2));
  EXPECT_EQ(sum.free_section, std::optional<std::size_t>(2));
  EXPECT_EQ(sum.sections[1].rhythm, Rhythm::kDriven);
  EXPECT_EQ(sum.sections[2].rhythm, Rhythm::kRhythmic) << sum.sections[2].reason;
  // Peak minus trough of the clock alone, twice its 0.5.
  ASSERT_TRUE(sum.amplitude);
  EXPECT_NEAR(*sum.amplitude, 1.0, 1e-3);

  // Counted as the clock's, as before, the spike would make a period no clock has.
  const Summary blind = summarize(s.t, s.v, Schedule{});
  ASSERT_TRUE(blind.period_h);
  EXPECT_GT(std::abs(*blind.period_h - 24), 1);
}

struct RhythmCase {
  const char* label;
  std::function<double(double)> f;
  double end;
  Rhythm rhythm;
  std::string reason;  // the reason, or how it begins where it goes on with measured numbers
};

TEST(Rhythm, SaysWhichRuleWithItsNumbers) {
  const auto cosine = [](double period) {
    return [period](double t) { return std::cos(2 * kPi * t / period); };
  };
  const std::vector<RhythmCase> cases = {
      {"ten cycles of 24 h", cosine(24), 250, Rhythm::kRhythmic, ""},
      {"a flat line", [](double) { return 2.0; }, 250, Rhythm::kArrhythmic, "no main peaks"},
      {"two peaks", cosine(100), 250, Rhythm::kArrhythmic, "2 main peaks, fewer than 3"},
      // Peaks 14 h and 34 h apart in turn.
      {"irregular intervals",
       [](double t) {
         const double cycle = std::fmod(t, 48);
         return cycle < 14 ? std::cos(2 * kPi * cycle / 14) : std::cos(2 * kPi * (cycle - 14) / 34);
       },
       300, Rhythm::kArrhythmic, "period sd "},
      {"amplitude halving every 3 cycles",
       [](double t) { return std::exp(-std::log(2) * t / 72) * std::cos(2 * kPi * t / 24); }, 250,
       Rhythm::kDamped, "the amplitude falls by 20.6% per cycle, more than 5%"},
  };
  for (const RhythmCase& c : cases) {
    SCOPED_TRACE(c.label);
    const Series s = sampled(c.end, c.f);
    const Summary sum = summarize(s.t, s.v, Schedule{});
    ASSERT_EQ(sum.sections.size(), 1u);
    EXPECT_EQ(rhythm_name(sum.sections[0].rhythm), std::string(rhythm_name(c.rhythm)));
    EXPECT_EQ(sum.sections[0].reason.substr(0, c.reason.size()), c.reason)
        << sum.sections[0].reason;
  }
  // The irregular case's numbers: intervals 14 and 34 h, the last five ending on a 34.
  const Series s = sampled(300, cases[3].f);
  const Summary sum = summarize(s.t, s.v, Schedule{});
  ASSERT_TRUE(sum.period_h && sum.period_sd_h);
  EXPECT_NEAR(*sum.period_h, 26, 0.2);
  // Deviations 8, -12, 8, -12, 8 from 26 h.
  EXPECT_NEAR(*sum.period_sd_h, std::sqrt((3 * 64.0 + 2 * 144) / 4), 0.5);
}

}  // namespace
}  // namespace simdriver::analysis
