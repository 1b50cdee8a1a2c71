// Sweep files, grids and shards: what a sweep makes of them, and each refusal's place.
#include "batch/sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "driver/program.h"
#include "platform/error.h"

namespace simdriver::batch {
namespace {

const RunInputs& inputs() {
  static const RunInputs in = read_run_inputs(main_info(SIMDRIVER_BUILD_MODELS_DIR),
                                              std::string(SIMDRIVER_EXAMPLES_DIR) + "/entrained");
  return in;
}

std::string error_of(const std::string& text) {
  try {
    parse_sweep(text, "s.csv", inputs());
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(SweepFile, GivesEachRowItsIdentifierAndSettings) {
  // A byte-order mark, CR LF line ends, a blank line and a quoted identifier are all fine.
  const Sweep s = parse_sweep("\xEF\xBB\xBFrun,light_level,trPo\r\na,0.1,31.8\r\n\r\n\"b, c\",2e-1,-3\r\n",
                              "s.csv", inputs());
  EXPECT_EQ(s.columns, (std::vector<std::string>{"light_level", "trPo"}));
  ASSERT_EQ(s.runs.size(), 2u);
  EXPECT_EQ(s.runs[1].id, "b, c");
  EXPECT_EQ(s.runs[1].row, 2u);
  EXPECT_EQ(s.runs[1].cells, (std::vector<std::string>{"2e-1", "-3"}));
  ASSERT_EQ(s.runs[1].settings.size(), 2u);
  EXPECT_EQ(s.runs[1].settings[0].name, "light_level");
  EXPECT_EQ(s.runs[1].settings[0].value, 0.2);
  EXPECT_EQ(s.runs[1].settings[1].value, -3.0);
  // Read back from its own text, a sweep is the same sweep.
  const Sweep again = parse_sweep(sweep_text(s), "again.csv", inputs());
  EXPECT_EQ(again.runs[1].id, "b, c");
  EXPECT_EQ(again.runs[1].cells, s.runs[1].cells);
}

TEST(SweepFile, RefusesWithFileLineAndColumn) {
  struct Case {
    const char* label;
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"empty file", "", "s.csv:1:1: the file is empty; expected a header row \"run,<name>,...\""},
      {"first column not run", "id,trPo\na,1\n",
       "s.csv:1:1: the first column must be \"run\", the runs' identifiers; found \"id\""},
      {"unknown column", "run,trPo,trP0\na,1,2\n",
       "s.csv:1:3: \"trP0\" names no state, parameter or environment value of the model"},
      {"column twice", "run,trPo,trPo\na,1,2\n", "s.csv:1:3: \"trPo\" is already a column"},
      {"bad number", "run,trPo,light_level\na,1,2\n\nb,1,x2\n",
       "s.csv:4:3: expected a finite decimal number for \"light_level\", found \"x2\""},
      {"not a finite number", "run,trPo\na,inf\n",
       "s.csv:2:2: expected a finite decimal number for \"trPo\", found \"inf\""},
      {"empty cell", "run,trPo\na,\n",
       "s.csv:2:2: expected a finite decimal number for \"trPo\", found \"\""},
      {"row too short", "run,trPo,light_level\na,1\n", "s.csv:2:3: this row has 2 fields, the header 3"},
      {"row too long", "run,trPo\na,1,2\n", "s.csv:2:3: this row has 3 fields, the header 2"},
      {"identifier twice", "run,trPo\na,1\na,2\n", "s.csv:3:1: the run identifier \"a\" is used twice"},
      {"identifier with a slash", "run,trPo\na/b,1\n",
       "s.csv:2:1: the run identifier \"a/b\" must be a plain name: not empty, \".\" or \"..\", no "
       "\"/\" or control bytes"},
      {"quote never closed", "run,trPo\n\"a,1\n", "s.csv:2:1: a quoted field is never closed"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.label;
}

TEST(Grid, SpansItsEndsExactlyAndMakesTheProductLastAxisFastest) {
  const GridAxis level = parse_grid("light_level=0.02:1:3:log", inputs());
  const GridAxis rate = parse_grid("trPo=10:30:2", inputs());
  EXPECT_TRUE(level.log);
  const Sweep s = grid_sweep({level, rate});
  ASSERT_EQ(s.runs.size(), 6u);
  EXPECT_EQ(s.columns, (std::vector<std::string>{"light_level", "trPo"}));
  const std::vector<std::vector<double>> expected = {
      {0.02, 10}, {0.02, 30}, {std::sqrt(0.02), 10}, {std::sqrt(0.02), 30}, {1, 10}, {1, 30}};
  for (std::size_t r = 0; r < 6; ++r) {
    EXPECT_EQ(s.runs[r].id, std::to_string(r + 1));
    EXPECT_NEAR(s.runs[r].settings[0].value, expected[r][0], 1e-15) << "run " << r + 1;
    EXPECT_EQ(s.runs[r].settings[1].value, expected[r][1]) << "run " << r + 1;
  }
  EXPECT_EQ(s.runs[4].settings[0].value, 1.0);  // the end itself, not exp(log(1))
  EXPECT_EQ(grid_sweep({parse_grid("trPo=5:9:1", inputs())}).runs.at(0).settings[0].value, 5.0);
  // Each point is the short decimal it stands for, run as written: never 0.15000000000000002.
  const auto cells = [](const char* spec) {
    std::vector<std::string> out;
    for (const SweepRun& run : grid_sweep({parse_grid(spec, inputs())}).runs) {
      out.push_back(run.cells[0]);
      EXPECT_EQ(run.settings[0].value, std::stod(run.cells[0])) << spec << " " << run.cells[0];
    }
    return out;
  };
  EXPECT_EQ(cells("trPo=0.1:0.2:3"), (std::vector<std::string>{"0.1", "0.15", "0.2"}));
  EXPECT_EQ(cells("trPo=0:1:11")[3], "0.3");
  EXPECT_EQ(cells("tlp_Po=0.1:10:5:log"),
            (std::vector<std::string>{"0.1", "0.316227766016838", "1", "3.16227766016838", "10"}));
  for (const char* bad : {"trPo", "trPo=1:2", "trPo=1:2:0", "trPo=0:2:3:log", "trP0=1:2:3",
                          "trPo=1:2:3:lin", "trPo=a:2:3"})
    EXPECT_THROW(parse_grid(bad, inputs()), Error) << bad;
}

TEST(Shard, TakesEveryNthRowAndTheShardsMakeTheWhole) {
  Sweep whole = grid_sweep({parse_grid("trPo=1:10:10", inputs())});
  std::vector<std::size_t> seen;
  for (long k = 1; k <= 3; ++k) {
    const Sweep part = shard(whole, k, 3);
    std::size_t previous = 0;
    for (const SweepRun& r : part.runs) {
      EXPECT_EQ((r.row - 1) % 3, static_cast<std::size_t>(k - 1));
      EXPECT_GT(r.row, previous);
      previous = r.row;
      seen.push_back(r.row);
    }
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_THROW(shard(whole, 0, 3), Error);
  EXPECT_THROW(shard(whole, 4, 3), Error);
}

}  // namespace
}  // namespace simdriver::batch
