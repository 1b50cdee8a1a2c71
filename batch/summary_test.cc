// The settings a report reads of a run: its light/dark cycles in words and as numbers.
#include "batch/summary.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/program.h"

namespace simdriver::batch {
namespace {

// settings_text of the entrained example with `extra` settings appended, by key.
std::map<std::string, std::string> settings_of(const std::vector<Setting>& extra) {
  static const MainInfo program = main_info(SIMDRIVER_BUILD_MODELS_DIR);
  static const RunInputs inputs =
      read_run_inputs(program, std::string(SIMDRIVER_EXAMPLES_DIR) + "/entrained");
  RunState state;
  Run run(state, program);
  run.prepare(inputs, extra);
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

}  // namespace
}  // namespace simdriver::batch
