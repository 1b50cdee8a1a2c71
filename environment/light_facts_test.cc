// The light switches, windows and sections of schedules a user writes, against ld itself.
#include "environment/light_facts.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "environment/ld.h"

namespace simdriver {
namespace {

// Environment values by 1-based position over a schedule of no cycles, pulse or perturbation.
std::vector<double> with_environment(const std::map<int, double>& e) {
  // With positions 4 and 5 at 0 the cycles and the constant light have no length, so an unmodified
  // schedule is dark from 0 on.
  std::vector<double> E = {24, 12, 0, 0, 0, 0.1, 1, 0, 0, 0, 0, 0, 1, 0, 0};
  // Keys are 1-based like the environment values; at() throws on a key outside 1 to 15.
  for (const auto& [k, v] : e) E.at(k - 1) = v;
  return E;
}

// Renders sections as text such as "cycles 0-72; cycles* 72-120; ", where the star marks a
// perturbed section, so that a failed comparison shows the whole run at once.
std::string describe(const std::vector<RunSection>& sections) {
  std::ostringstream out;
  // Indexed by the value of LightRule, so the order must follow the enumerators.
  const char* names[] = {"cycles", "light", "dark", "pulse"};
  for (const RunSection& s : sections)
    out << names[static_cast<int>(s.rule)] << (s.perturbed ? "*" : "") << " " << s.start << "-"
        << s.end << "; ";
  return out.str();
}

// Excludes below itself, as light_switches excludes tmax: every(12, 12, 192) ends at 180.
// Whole-number steps add up exactly, which the comparison with == relies on.
std::vector<double> every(double from, double step, double below) {
  std::vector<double> t;
  for (double x = from; x < below; x += step) t.push_back(x);
  return t;
}

// Checks each schedule twice: against the expected values written in its row, and against ld
// sampled directly.
TEST(LightFacts, AreTheSchedulesSwitchesWindowsAndSections) {
  struct Case {
    const char* label;
    // Only the positions that differ from the defaults of with_environment.
    std::map<int, double> environment;
    double tmax;
    std::vector<double> switches;
    std::string sections;
    // Left empty when the row expects no such window.
    std::optional<double> pulse_start, perturbation_start;
  };
  // In the row with a brighter constant light, the light lasts the whole period, so there are no
  // cycles: the level is 0.5 until 10, then 2 * 0.5 = 1 until 10 + 30 = 40, then 0. Both stretches
  // are constant light, but their levels differ, so they stay two sections.
  const std::vector<Case> cases = {
      {"two 12:12 days, then darkness: the lights-on at 48 never comes",
       {{4, 48}}, 72, {12, 24, 36}, "cycles 0-48; dark 48-72; ", {}, {}},
      {"darkness with a pulse at level 2",
       {{8, 64}, {9, 65}, {10, 2}}, 168, {64, 65}, "dark 0-64; pulse 64-65; dark 65-168; ", 64, {}},
      {"24 h constant light, then darkness",
       {{5, 24}}, 144, {24}, "light 0-24; dark 24-144; ", {}, {}},
      {"a perturbation inside the cycles splits them",
       {{4, 192}, {12, 11}, {13, 0.5}, {14, 72}, {15, 120}}, 192, every(12, 12, 192),
       "cycles 0-72; cycles* 72-120; cycles 120-192; ", {}, 72},
      {"a factor of 1 perturbs nothing",
       {{4, 48}, {12, 11}, {13, 1}, {14, 10}, {15, 20}}, 48, every(12, 12, 48), "cycles 0-48; ", {}, {}},
      {"a pulse of darkness in darkness is no pulse",
       {{8, 10}, {9, 11}, {10, 0}}, 48, {}, "dark 0-48; ", {}, {}},
      {"phase offset 6: lights off at 6, on at 18",
       {{3, 6}, {4, 48}}, 48, {6, 18, 30, 42}, "cycles 0-48; ", {}, {}},
      {"constant light of factor 0 is darkness, one section with the darkness after it",
       {{4, 48}, {5, 24}, {7, 0}}, 96, {12, 24, 36}, "cycles 0-48; dark 48-96; ", {}, {}},
      {"a brighter constant light after a dimmer one",
       {{2, 24}, {4, 10}, {5, 30}, {6, 0.5}, {7, 2}}, 50, {10, 40},
       "light 0-10; light 10-40; dark 40-50; ", {}, {}},
      {"a pulse in the cycles' light at another level",
       {{4, 48}, {8, 30}, {9, 31}, {10, 1}}, 48, {12, 24, 30, 31, 36},
       "cycles 0-30; pulse 30-31; cycles 31-48; ", 30, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<double> E = with_environment(c.environment);
    const Environment state(E, "tamzel03_b");
    const std::vector<double> switches = light_switches(state, c.tmax);
    EXPECT_EQ(switches, c.switches);
    // Each switch is one of ld's, and ld changes nowhere else between the listed times.
    for (const double s : switches) EXPECT_NE(ld(state, s - 1e-6), ld(state, s)) << "at " << s;
    // Compares ld at neighbouring points half an hour apart and skips a pair with a listed switch
    // in (t - 0.5, t]. A switch at 12 excuses only the pair 11.75 and 12.25. The first pair is
    // clipped to start at 0.
    for (double t = 0.25; t < c.tmax; t += 0.5) {
      bool near = false;
      for (const double s : switches) near = near || (s > t - 0.5 && s <= t);
      if (!near) {
        EXPECT_EQ(ld(state, t - 0.5 > 0 ? t - 0.5 : 0), ld(state, t)) << "at " << t;
      }
    }
    EXPECT_EQ(describe(run_sections(state, c.tmax)), c.sections);
    const std::optional<Window> pulse = pulse_window(state, c.tmax);
    EXPECT_EQ(pulse.has_value(), c.pulse_start.has_value());
    // A failed EXPECT_EQ does not end the test, so both optionals are checked before they are
    // dereferenced.
    if (pulse && c.pulse_start) {
      EXPECT_EQ(pulse->start, *c.pulse_start);
    }
    const std::optional<Window> perturbation = perturbation_window(state, c.tmax);
    EXPECT_EQ(perturbation.has_value(), c.perturbation_start.has_value());
    if (perturbation && c.perturbation_start) {
      EXPECT_EQ(perturbation->start, *c.perturbation_start);
    }
  }
}

}  // namespace
}  // namespace simdriver
