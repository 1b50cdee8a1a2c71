// The cycle's switch times bound intervals of constant light, and its light is ld's.
#include "environment/light_dark_cycle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "environment/ld.h"

namespace simdriver {
namespace {

struct SwitchCase {
  const char* label;
  LightDarkCycle cycle;
  double t0, t1;
  std::vector<double> want;
};

TEST(LightDarkCycle, SwitchesAreTheLightsOnAndOffInsideTheSpan) {
  const SwitchCase rows[] = {
      {"12:12 from 0", {24, 12, 0, 0.1}, 0, 48, {12, 24, 36}},
      {"ends excluded", {24, 12, 0, 0.1}, 12, 36, {24}},
      {"offset 5", {24, 8, 5, 1}, 0, 30, {3, 19, 27}},
      {"negative times", {10, 4, 0, 1}, -12, 1, {-10, -6, 0}},
      {"short span inside the light", {24, 12, 0, 1}, 1, 2, {}},
      {"light level 0 never switches", {24, 12, 0, 0}, 0, 48, {}},
      {"light the whole cycle", {24, 24, 0, 1}, 0, 48, {}},
      {"period 0: mod(a, 0) = a, light until light_duration - phase_offset", {0, 12, 0, 1}, 0, 48,
       {12}},
      {"a period that is not finite", {INFINITY, 12, 0, 1}, 0, 48, {}},
      {"a negative period: on at each restart, off |period| + light_duration later",
       {-24, -6, 0, 1}, 0, 50, {18, 24, 42, 48}},
  };
  for (const SwitchCase& r : rows) {
    EXPECT_EQ(cycle_switches(r.cycle, r.t0, r.t1), r.want) << r.label;
  }
}

// Between two switches (and the span's ends) the rule gives one level: the light is constant
// on every piece an integration stops at, and it changes at every switch.
TEST(LightDarkCycle, LightIsConstantBetweenSwitchesAndChangesAtEach) {
  for (const LightDarkCycle c : {LightDarkCycle{24, 12, 0, 0.1}, LightDarkCycle{24.7, 9.3, 3.1, 2},
                                 LightDarkCycle{1.5, 0.25, -7, 1}, LightDarkCycle{0, 12, 3, 1},
                                 LightDarkCycle{-10, -3.5, 1.25, 1}}) {
    const double t0 = -3.3, t1 = 61.7;
    std::vector<double> edges = cycle_switches(c, t0, t1);
    edges.insert(edges.begin(), t0);
    edges.push_back(t1);
    double before = -1;
    for (std::size_t k = 0; k + 1 < edges.size(); ++k) {
      const double a = edges[k], b = edges[k + 1];
      const double level = cycle_light(c, 0.5 * (a + b));
      for (int j = 1; j < 20; ++j) {
        EXPECT_EQ(cycle_light(c, a + (b - a) * j / 20.0), level) << "piece " << a << " .. " << b;
      }
      if (k > 0) {
        EXPECT_NE(level, before) << "switch at " << a;
      }
      before = level;
    }
  }
}

TEST(LightDarkCycle, IsLdsCycleBranch) {
  // A cycle of 23.5 h with 9 h of light from an offset of 4 h, running to t = 1000 h, no pulse.
  const std::vector<double> E = {23.5, 9, 4, 1000, 0, 0.3, 1, 0, 0, 0, 0, 0, 1, 0, 0};
  const Environment s(E, "tamzel03_b");
  const LightDarkCycle c = light_dark_cycle(s);
  EXPECT_EQ(c.period, 23.5);
  EXPECT_EQ(c.light_duration, 9);
  EXPECT_EQ(c.phase_offset, 4);
  EXPECT_EQ(c.level, 0.3);
  for (double t = 0; t < 200; t += 0.37) EXPECT_EQ(cycle_light(c, t), ld(s, t)) << "t = " << t;
}

}  // namespace
}  // namespace simdriver
