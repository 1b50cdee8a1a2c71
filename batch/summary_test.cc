// The settings a report reads of a run: its light/dark cycles in words and as numbers; the
// light pulse as every reader of it reads it; integrals that do not pair with the phases.
#include "batch/summary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/program.h"
#include "environment/ld.h"
#include "environment/schedule.h"
#include "platform/error.h"

namespace simdriver::batch {
namespace {

const MainInfo& program() {
  static const MainInfo info = main_info(SIMDRIVER_BUILD_MODELS_DIR);
  return info;
}

const RunInputs& entrained() {
  static const RunInputs inputs =
      read_run_inputs(program(), std::string(SIMDRIVER_EXAMPLES_DIR) + "/entrained");
  return inputs;
}

// settings_text of the entrained example with `extra` settings appended, by key.
std::map<std::string, std::string> settings_of(const std::vector<Setting>& extra) {
  simdriver::Run run(program());
  run.prepare(entrained(), extra);
  std::map<std::string, std::string> keys;
  std::istringstream text(settings_text(run));
  for (std::string line; std::getline(text, line);) {
    const std::size_t eq = line.find(" = ");
    EXPECT_NE(eq, std::string::npos) << "not a key = value line: " << line;
    if (eq != std::string::npos) keys.emplace(line.substr(0, eq), line.substr(eq + 3));
  }
  return keys;
}

TEST(SettingsText, GivesTheCycleScheduleLightsOnAsNumbers) {
  struct Case {
    const char* label;
    std::vector<Setting> extra;
    std::string lights_on;
    const char* cycles_end;  // nullptr: no such key
  };
  const std::vector<Case> cases = {
      {"the entrained example: ten 12:12 days", {}, "0 24 48 72 96 120 144 168 192 216", "240"},
      {"a pulse in the dark of day 3 is no lights-on",
       {{"pulse_start", 60}, {"pulse_end", 61}, {"pulse_level", 2}},
       "0 24 48 72 96 120 144 168 192 216", "240"},
      {"phase offset 6 over two days: the first lights-on before 0",
       {{"phase_offset", 6}, {"switch_time", 48}}, "-6 18 42", "48"},
      {"a 22-hour cycle", {{"cycle_period", 22}, {"light_duration", 11}, {"switch_time", 66}},
       "0 22 44", "66"},
      {"light level 0: no cycles", {{"light_level", 0}}, "none", nullptr},
      {"switch time 0: constant conditions only, even with a pulse",
       {{"switch_time", 0}, {"pulse_start", 64}, {"pulse_end", 65}, {"pulse_level", 2}}, "none",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::map<std::string, std::string> keys = settings_of(c.extra);
    ASSERT_TRUE(keys.count("lights_on_h"));
    EXPECT_EQ(keys.at("lights_on_h"), c.lights_on);
    EXPECT_EQ(keys.count("cycles_end_h"), c.cycles_end ? 1u : 0u);
    if (c.cycles_end && keys.count("cycles_end_h")) {
      EXPECT_EQ(keys.at("cycles_end_h"), c.cycles_end);
    }
    // The words say the same: cycles exactly when there are lights-on.
    EXPECT_EQ(keys.at("light_dark_cycles") == "none", c.lights_on == "none");
  }
}

// A pulse from 62 to 63.5 h, in the dark of day 3: every reader of the pulse window reads its
// start as the start and its end as the end; set the other way round, the window never opens.
TEST(PulseWindow, ReadsTheSameInEveryConsumer) {
  const std::vector<Setting> pulse = {{"pulse_start", 62}, {"pulse_end", 63.5}, {"pulse_level", 2}};
  simdriver::Run run(program());
  run.prepare(entrained(), pulse);
  const Environment e = run.environment();
  EXPECT_EQ(e.pulse().start, 62);
  EXPECT_EQ(e.pulse().end, 63.5);
  EXPECT_EQ(ld(e, 61.99), 0);
  EXPECT_EQ(ld(e, 62), 2);
  EXPECT_EQ(ld(e, 63.49), 2);
  EXPECT_EQ(ld(e, 63.5), 0);
  const std::vector<double> switches = switch_times(e, run.tmax());
  EXPECT_THAT(switches, ::testing::IsSupersetOf({62.0, 63.5}));
  EXPECT_TRUE(run.warnings().empty());
  EXPECT_EQ(settings_of(pulse).at("pulse"), "level 2 from 62 to 63.5 h");

  const std::vector<Setting> swapped = {{"pulse_start", 63.5}, {"pulse_end", 62}, {"pulse_level", 2}};
  simdriver::Run swapped_run(program());
  swapped_run.prepare(entrained(), swapped);
  const Environment s = swapped_run.environment();
  for (const double t : {62.0, 63.0, 63.5}) EXPECT_EQ(ld(s, t), 0) << "t " << t;
  ASSERT_EQ(swapped_run.warnings().size(), 1u);
  EXPECT_EQ(warning_line(swapped_run.warnings()[0]),
            "the light pulse never comes on: pulse_end (E(9)) = 62 is not after pulse_start "
            "(E(8)) = 63.5, so pulse_level (E(10)) = 2 is never used");
  EXPECT_EQ(settings_of(swapped).at("pulse"), "none");
}

// Integrals that do not pair one to one with the phases the recorded light splits the run into
// stop the summary, naming the files: no per-hour mean is made of another phase's integral.
TEST(Summary, IntegralsThatDoNotPairWithThePhasesAreAnError) {
  SummaryData d;
  d.outputs = {"MnPo"};
  d.time = {1, 2, 3, 4};
  d.light = {1, 1, 0, 0};  // one light phase closed at row 3, one dark phase at the end
  d.values = {{1, 2, 1, 2}};
  d.states = {"MnPo"};
  d.light_integrals = {{2}};
  d.dark_integrals = {{1}};
  std::string csv;
  EXPECT_NO_THROW(append_summary_rows(csv, "", d, {}));
  EXPECT_NO_THROW(phases_table(d));
  const std::string message =
      "IntegratedLMnPo and IntegratedDMnPo hold 2 and 1 integrals, but the recorded light "
      "levels split the run into 1 light and 1 dark phases";
  d.light_integrals = {{2, 5}};
  for (const auto& make : {std::function<void()>([&] { append_summary_rows(csv, "", d, {}); }),
                           std::function<void()>([&] { phases_table(d); })}) {
    try {
      make();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

}  // namespace
}  // namespace simdriver::batch
