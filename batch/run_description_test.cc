// The run's files and light spans, on the shipped examples' schedules, written out by hand.
#include "batch/run_description.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/program.h"

namespace simdriver::batch {
namespace {

// Built once and shared by the tests of this file.
const MainInfo& program() {
  static const MainInfo p = main_info(SIMDRIVER_BUILD_MODELS_DIR);
  return p;
}

// The extra settings are applied on top of the example's own inputs. The run is prepared but not
// integrated, since the schedule follows from the settings alone.
std::string schedule_of(const char* example, const std::vector<Setting>& extra) {
  simdriver::Run run(program());
  run.prepare(read_run_inputs(program(), std::string(SIMDRIVER_EXAMPLES_DIR) + "/" + example), extra);
  return schedule_table(run);
}

TEST(ScheduleTable, SpansOfOneLightCutAtSwitchesAndSections) {
  struct Case {
    const char* label;
    const char* example;
    std::vector<Setting> extra;
    std::string want;
  };
  const std::string header = "start_h,end_h,light_level,dark,section,kind,perturbed\n";
  // The expected rows follow from the settings. In the perturbation case the run ends at 48 + 96 =
  // 144 h; in the last case at 24 + 24 + 24 = 72 h, with constant light at 0.1 times 0.5, so 0.05.
  const std::vector<Case> cases = {
      {"the pulse example: darkness, a pulse at level 2 from 64 to 65 h", "pulse", {},
       header + "0,64,0,yes,1,dark,no\n64,65,2,no,2,pulse,no\n65,168,0,yes,3,dark,no\n"},
      // The perturbation window (72-120 h) cuts the cycles' sections, not their light.
      {"two days of 12:12, then the perturbation example's window", "perturbation",
       {{"switch_time", 48}, {"extra_dark_time", 96}},
       header + "0,12,0.1,no,1,cycles,no\n12,24,0,yes,1,cycles,no\n24,36,0.1,no,1,cycles,no\n"
                "36,48,0,yes,1,cycles,no\n48,72,0,yes,2,dark,no\n72,120,0,yes,3,dark,yes\n"
                "120,144,0,yes,4,dark,no\n"},
      // Pulse start and end swapped make no pulse: the same darkness throughout.
      {"a pulse whose end comes before its start", "pulse", {{"pulse_start", 65}, {"pulse_end", 64}},
       header + "0,168,0,yes,1,dark,no\n"},
      {"constant light at half the level after one day", "entrained",
       {{"switch_time", 24}, {"constant_light_length", 24}, {"constant_light_factor", 0.5},
        {"extra_dark_time", 24}},
       header + "0,12,0.1,no,1,cycles,no\n12,24,0,yes,1,cycles,no\n24,48,0.05,no,2,light,no\n"
                "48,72,0,yes,3,dark,no\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Compares the whole table, so a surplus row or a wrong order fails as well as a missing span.
    EXPECT_EQ(schedule_of(c.example, c.extra), c.want);
  }
}

TEST(RunFilesTable, NamesEveryFileOfTheRunWithItsOutputsUnits) {
  simdriver::Run run(program());
  // No integration is needed, because the table names files from the inputs without opening them.
  run.prepare(read_run_inputs(program(), std::string(SIMDRIVER_EXAMPLES_DIR) + "/pulse"));
  const std::string table = run_files_table(run);
  // The leading newline ties a match to the start of a line, and the first text, with the header,
  // to the start of the table. Texts of several lines also check that the rows follow one another,
  // such as values, peaks and troughs of one output. The description with a comma has to appear in
  // quotes.
  for (const char* row :
       {"file,kind,name,unit,description\ntamzel03_b.sts,input,,,\n", "\ntamzel03_b.ops,input,,,\n",
        "\nG,values,G,fraction,occupied fraction of gene site G; bound by nuclear R (Rn)\n"
        "GPeaks,peaks,G,,\nGTroughs,troughs,G,,\n",
        "\nMnPo,values,MnPo,amount,\"Po mRNA, nuclear\"\n",
        "\nproduction_MnPo,values,production_MnPo,amount/h,rate: trPo * (1 - G)^5 + FORCE\n",
        "\nTime,time,,h,the recorded times\n",
        "\nIntegratedLMnPo,integrated_light,MnPo,,light-phase integrals\n"
        "IntegratedDMnPo,integrated_dark,MnPo,,dark-phase integrals\n"})
    EXPECT_NE(table.find(row), std::string::npos) << "no " << row << " in\n" << table;
}

}  // namespace
}  // namespace simdriver::batch
