// Tests of the name suggested for a setting that names nothing, and of the warnings that
// depend on the values (empty windows), on the shipped names through Run::prepare.
#include "inputs/warnings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "driver/program.h"
#include "driver/run.h"
#include "tests/support/temp_dir.h"

namespace simdriver {
namespace {

namespace fs = std::filesystem;

TEST(ClosestName, CaseAndOneOrTwoEditsFindTheNameMeant) {
  const std::vector<std::string> known = {"G", "Ct", "trPo", "MnPo", "McPo", "light_level"};
  const struct {
    const char* label;
    std::string typed;
    const char* meant;  // null: no suggestion
  } cases[] = {
      {"one byte replaced", "trP0", "trPo"},
      {"case only", "TRPO", "trPo"},
      {"neighbours swapped", "rtPo", "trPo"},
      {"two edits in a long name", "ligth_leve", "light_level"},
      {"three edits in a long name", "lgth_leve", nullptr},
      {"two edits in a short name", "trP00", nullptr},
      {"case in a one-byte name", "g", "G"},
      {"one edit in a two-byte name", "Cx", nullptr},
      {"first of equally close names", "MxPo", "MnPo"},
      {"far from every name", "zzzzqq", nullptr},
      {"a megabyte long", std::string(1 << 20, 'l'), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::optional<std::string> got = closest_name(c.typed, known);
    if (c.meant == nullptr)
      EXPECT_EQ(got, std::nullopt);
    else
      EXPECT_EQ(got, std::optional<std::string>(c.meant));
  }
}

const MainInfo& program() {
  static const MainInfo info = main_info(SIMDRIVER_BUILD_MODELS_DIR);
  return info;
}

// The shipped names with the entrained example's .int and .ops, read once.
const RunInputs& shipped_inputs() {
  static const RunInputs inputs = [] {
    const test_support::TempDir dir("simdriver-warnings");
    for (const char* ext : {"vals", "int", "ops"}) {
      const std::string name = std::string("tamzel03_b.") + ext;
      fs::copy_file(fs::path(SIMDRIVER_EXAMPLES_DIR) / "entrained" / name, dir / name);
    }
    return read_run_inputs(program(), dir.path().string());
  }();
  return inputs;
}

// The run length stays 24 hours; every other environment value is left to its default of 1
// unless a row sets it.
TEST(ValueWarnings, AnEmptyWindowWarnsOnlyWhenSetAndWhenItWouldChangeSomething) {
  const struct {
    const char* label;
    std::vector<Setting> lines;  // the .vals lines, line 1 first
    std::vector<Setting> extra;
    std::vector<std::string> warnings;  // the start of each warning line
  } cases[] = {
      {"defaults", {}, {}, {}},
      {"pulse start set", {{"pulse_start", 5}}, {}, {"v line 1: the light pulse never comes on"}},
      {"pulse at level 0", {{"pulse_start", 5}, {"pulse_level", 0}}, {}, {}},
      {"pulse window open", {{"pulse_start", 2}, {"pulse_end", 3}}, {}, {}},
      {"said at the end's line",
       {{"pulse_start", 4}, {"pulse_end", 4}, {"pulse_start", 4}},
       {},
       {"v line 2: the light pulse never comes on"}},
      {"set by an extra setting", {}, {{"pulse_end", 0}}, {"the light pulse never comes on"}},
      // E(12) is 1 by default: parameter 1 is perturbed once a factor is set.
      {"perturbation factor set",
       {{"perturbation_factor", 2}, {"perturbation_start", 5}},
       {},
       {"v line 2: the perturbation never acts"}},
      {"perturbation factor 1", {{"perturbed_parameter", 11}, {"perturbation_start", 5}}, {}, {}},
      {"perturbation off",
       {{"perturbed_parameter", 0}, {"perturbation_factor", 2}, {"perturbation_start", 5}},
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RunInputs in = shipped_inputs();
    in.vals_file = "v";
    in.Names = {"switch_time", "constant_light_length", "extra_dark_time"};
    in.Values = {24, 0, 0};
    for (const Setting& s : c.lines) {
      in.Names.push_back(s.name);
      in.Values.push_back(s.value);
    }
    // The run length's lines come last, so that the rows' lines are 1, 2, ...
    std::rotate(in.Names.begin(), in.Names.begin() + 3, in.Names.end());
    std::rotate(in.Values.begin(), in.Values.begin() + 3, in.Values.end());
    in.value_lines.clear();
    for (std::size_t j = 0; j < in.Names.size(); ++j) in.value_lines.push_back(j + 1);
    simdriver::Run run(program());
    run.prepare(in, c.extra);
    ASSERT_EQ(run.warnings().size(), c.warnings.size());
    for (std::size_t i = 0; i < c.warnings.size(); ++i) {
      const std::string line = warning_line(run.warnings()[i]);
      EXPECT_EQ(line.substr(0, c.warnings[i].size()), c.warnings[i]) << line;
    }
  }
}

}  // namespace
}  // namespace simdriver
