// What a report reads of a run: its light/dark cycles in words and as numbers; the light
// pulse as every reader of it reads it; the summary of real runs whose light drives or stops
// the clock; integrals that do not pair with the phases.
#include "batch/summary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/program.h"
#include "environment/ld.h"
#include "environment/light_facts.h"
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
  Run run(program());
  run.prepare(read_run_inputs(program(), std::string(SIMDRIVER_EXAMPLES_DIR) + "/" + example), extra);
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
  const std::optional<Window> window = pulse_window(e, run.tmax());
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->start, 62);
  EXPECT_EQ(window->end, 63.5);
  // The pulse's own section of the run, as the summary's periods are read by.
  const auto pulse_sections = [](const Environment& env, double tmax) {
    std::vector<std::pair<double, double>> spans;
    for (const RunSection& section : run_sections(env, tmax))
      if (section.rule == LightRule::kPulse) spans.emplace_back(section.start, section.end);
    return spans;
  };
  EXPECT_EQ(pulse_sections(e, run.tmax()), (std::vector<std::pair<double, double>>{{62, 63.5}}));
  EXPECT_TRUE(run.warnings().empty());
  EXPECT_EQ(settings_of(pulse).at("pulse"), "level 2 from 62 to 63.5 h");

  const std::vector<Setting> swapped = {{"pulse_start", 63.5}, {"pulse_end", 62}, {"pulse_level", 2}};
  simdriver::Run swapped_run(program());
  swapped_run.prepare(entrained(), swapped);
  const Environment s = swapped_run.environment();
  for (const double t : {62.0, 63.0, 63.5}) EXPECT_EQ(ld(s, t), 0) << "t " << t;
  EXPECT_FALSE(pulse_window(s, swapped_run.tmax()).has_value());
  EXPECT_TRUE(pulse_sections(s, swapped_run.tmax()).empty());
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
