// What a report reads of a run: its light/dark cycles in words and as numbers, and the
// summary of real runs whose light drives or stops the clock.
#include "batch/summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <stdexcept>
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

// One example run with `extra` settings, summarised as the batch and simdriver-summary do.
struct Summarised {
  SummaryData data;
  std::vector<std::map<std::string, std::string>> rows;   // summary.csv's, by column
  std::vector<std::map<std::string, std::string>> peaks;  // peaks.csv's
};

std::vector<std::map<std::string, std::string>> table(const std::string& csv) {
  std::vector<std::map<std::string, std::string>> rows;
  std::istringstream in(csv);
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    // No quoted cells in these columns.
    std::vector<std::string> cells;
    std::istringstream fields(line);
    for (std::string cell; std::getline(fields, cell, ',');) cells.push_back(cell);
    if (line.back() == ',') cells.emplace_back();
    if (names.empty()) {
      names = cells;
      continue;
    }
    std::map<std::string, std::string> row;
    for (std::size_t c = 0; c < names.size() && c < cells.size(); ++c) row[names[c]] = cells[c];
    rows.push_back(std::move(row));
  }
  return rows;
}

Summarised summarised(const char* example, const std::vector<Setting>& extra) {
  static const MainInfo program = main_info(SIMDRIVER_BUILD_MODELS_DIR);
  RunState state;
  Run run(state, program);
  run.prepare(read_run_inputs(program, std::string(SIMDRIVER_EXAMPLES_DIR) + "/" + example), extra);
  run.integrate();
  Summarised s;
  s.data = summary_data(run, run.failed(), run.failed() ? run.failure_message() : "");
  std::string csv;
  for (const std::string& c : summary_columns(s.data.states)) csv += c + ",";
  csv.back() = '\n';
  append_summary_rows(csv, "", s.data, {});
  s.rows = table(csv);
  s.peaks = table(peaks_table(s.data, {}));
  return s;
}

const std::map<std::string, std::string>& row_of(const Summarised& s, const std::string& output) {
  for (const auto& r : s.rows)
    if (r.at("output") == output) return r;
  throw std::runtime_error("no row for " + output);
}

double number(const std::map<std::string, std::string>& row, const std::string& column) {
  const std::string& cell = row.at(column);
  EXPECT_FALSE(cell.empty()) << column << " is empty";
  return cell.empty() ? std::nan("") : std::stod(cell);
}

// The pulse example: a 1 h pulse at level 2 in darkness. Its spike in MnPo is the light's;
// counted as a peak of the clock it made the free period 20.8 +- 6.4 h.
TEST(SummaryOfAPulse, LeavesTheLightsSpikeOutOfTheFreePeriod) {
  const Summarised s = summarised("pulse", {});
  const auto& mnpo = row_of(s, "MnPo");
  EXPECT_NEAR(number(mnpo, "period_free_h"), 24.0, 0.2);
  EXPECT_LT(number(mnpo, "period_sd_h"), 0.2);
  EXPECT_EQ(mnpo.at("period_section"), "dark 65-168 h");
  EXPECT_EQ(mnpo.at("rhythm_free"), "rhythmic");
  EXPECT_EQ(mnpo.at("light_driven_peaks"), "1");
  std::size_t spikes = 0;
  for (const auto& p : s.peaks) {
    if (p.at("output") != "MnPo" || p.at("kind") != "peak" || p.at("role") != "light-driven") continue;
    ++spikes;
    EXPECT_NEAR(std::stod(p.at("time_h")), 65, 0.1);
    EXPECT_EQ(p.at("zt_h") + p.at("ct_h"), "") << "a light-driven peak has no phase";
  }
  EXPECT_EQ(spikes, 1u);
  // The production rate steps from 0.013 to 2.013 at the pulse: its turns stay inside.
  for (const auto& p : s.peaks) {
    if (p.at("output") != "production_MnPo") continue;
    const double v = std::stod(p.at("value"));
    EXPECT_TRUE(v >= 0.01 && v <= 2.014) << "turn at " << p.at("time_h") << " = " << v;
  }
}

// Runs whose periods today are numbers without a rhythm: each now says why.
TEST(SummaryRhythm, SaysWhyThereIsNoFreePeriod) {
  struct Case {
    const char* label;
    std::vector<Setting> extra;
    const char* output;
    const char* rhythm_ld;
    const char* rhythm_free;
  };
  const std::vector<Case> cases = {
      // Light-driven in the cycles, still in the darkness after them.
      {"knockout trPo = trPt = 0", {{"trPo", 0}, {"trPt", 0}}, "MnPo", "driven", "arrhythmic"},
      {"knockout trPo = trPt = 0", {{"trPo", 0}, {"trPt", 0}}, "G", "rhythmic", "arrhythmic"},
      // Bright constant light stops the clock; 96 h of darkness after it holds too few peaks.
      {"24 h of bright light, then darkness",
       {{"switch_time", 0}, {"constant_light_length", 24}, {"extra_dark_time", 96},
        {"light_level", 10}},
       "G", "", "arrhythmic"},
      {"the entrained example", {}, "MnPo", "rhythmic", "rhythmic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + ", " + c.output);
    const Summarised s = summarised("entrained", c.extra);
    const auto& row = row_of(s, c.output);
    EXPECT_EQ(row.at("rhythm_ld"), c.rhythm_ld);
    EXPECT_EQ(row.at("rhythm_free"), c.rhythm_free);
    EXPECT_EQ(row.at("period_free_h").empty(), std::string(c.rhythm_free) == "arrhythmic");
  }
}

// CT counts from the last lights-on in free-running hours, so a clock released into darkness
// keeps the phase it had: the entrained example's MnPo peaks at ZT 7.4 and then at CT 8.1.
TEST(SummaryPhase, CarriesOnFromTheEntrainedPhase) {
  const Summarised s = summarised("entrained", {});
  const auto& mnpo = row_of(s, "MnPo");
  EXPECT_EQ(mnpo.at("last_lights_on_h"), "216");
  EXPECT_NEAR(number(mnpo, "last_peak_ct_h"), number(mnpo, "peak_zt_h"), 1.0);
  // peaks.csv gives the same CT to the same peak.
  std::string last_ct;
  for (const auto& p : s.peaks)
    if (p.at("output") == "MnPo" && p.at("kind") == "peak" && !p.at("ct_h").empty()) last_ct = p.at("ct_h");
  EXPECT_EQ(last_ct, mnpo.at("last_peak_ct_h"));
}

TEST(SummaryPreamble, StatesTheTolerancesOnCommentLines) {
  const std::string text = summary_preamble(RunSettings{.MaxStep = 0.5, .RelTol = 1e-4, .AbsTol = 1e-6}, {});
  EXPECT_EQ(text.substr(0, text.find('\n')), "# tolerances: relative 0.0001; absolute 1e-06; steps at most 0.5 h");
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.substr(0, 2), "# ") << line;
  EXPECT_NE(text.find("peak minus trough"), std::string::npos);
}

}  // namespace
}  // namespace simdriver::batch
