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

// The example's inputs are read once, at the first call, and shared by the tests; a test that
// needs other names changes a copy.
const RunInputs& inputs() {
  static const RunInputs in = read_run_inputs(main_info(SIMDRIVER_BUILD_MODELS_DIR),
                                              std::string(SIMDRIVER_EXAMPLES_DIR) + "/entrained");
  return in;
}

// Returns the refusal's whole message, so a comparison covers the file, line and column too. Text
// that parses gives "(no error)", which matches no expected message.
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
  // ASSERT stops the test here on a wrong count, before runs[1] is indexed.
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s.runs[1].id, "b, c");
  // The row is 2 although the text stands on the file's fourth line: the header and the blank line
  // are not counted.
  EXPECT_EQ(s.runs[1].row, 2u);
  // The cells keep the spelling of the file, while the settings below hold the numbers parsed from
  // it.
  EXPECT_EQ(s.runs[1].cells, (std::vector<std::string>{"2e-1", "-3"}));
  ASSERT_EQ(s.runs[1].settings.size(), 2u);
  EXPECT_EQ(s.runs[1].settings[0].name, "light_level");
  EXPECT_EQ(s.runs[1].settings[0].value, 0.2);
  EXPECT_EQ(s.runs[1].settings[1].value, -3.0);
  // Read back from its own text, a sweep is the same sweep.
  const Sweep again = parse_sweep(sweep_text(s), "again.csv", inputs());
  // The comma in the identifier makes this a test of quoting: written bare, it would split into
  // two fields.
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
       "s.csv:1:3: \"trP0\" names no state, parameter or environment value of the model (did "
       "you mean \"trPo\"?)"},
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
  // Three points evenly spaced in the logarithm put the middle one at the geometric mean of the
  // ends, sqrt(0.02 * 1), about 0.1414.
  const GridAxis level = parse_grid("light_level=0.02:1:3:log", inputs());
  const GridAxis rate = parse_grid("trPo=10:30:2", inputs());
  EXPECT_TRUE(level.log);
  const Sweep s = grid_sweep({level, rate});
  ASSERT_EQ(s.size(), 6u);
  EXPECT_EQ(s.columns, (std::vector<std::string>{"light_level", "trPo"}));
  const std::vector<std::vector<double>> expected = {
      {0.02, 10}, {0.02, 30}, {std::sqrt(0.02), 10}, {std::sqrt(0.02), 30}, {1, 10}, {1, 30}};
  for (std::size_t r = 0; r < 6; ++r) {
    EXPECT_EQ(s.run(r).id, std::to_string(r + 1));
    // The tolerance is for the middle point: rounding it to 15 digits gives 0.14142135623731,
    // about 5e-16 away from the square root.
    EXPECT_NEAR(s.run(r).settings[0].value, expected[r][0], 1e-15) << "run " << r + 1;
    EXPECT_EQ(s.run(r).settings[1].value, expected[r][1]) << "run " << r + 1;
  }
  EXPECT_EQ(s.run(4).settings[0].value, 1.0);  // the end itself, not exp(log(1))
  // With a count of 1 the start is the only point and the stop of 9 is not used.
  EXPECT_EQ(grid_sweep({parse_grid("trPo=5:9:1", inputs())}).run(0).settings[0].value, 5.0);
  // Each point is the short decimal it stands for, run as written: never 0.15000000000000002.
  const auto cells = [](const char* spec) {
    std::vector<std::string> out;
    const Sweep grid = grid_sweep({parse_grid(spec, inputs())});
    for (std::size_t i = 0; i < grid.size(); ++i) {
      const SweepRun run = grid.run(i);
      out.push_back(run.cells[0]);
      // The text written for a run must read back as exactly the number it ran with, hence no
      // tolerance.
      EXPECT_EQ(run.settings[0].value, std::stod(run.cells[0])) << spec << " " << run.cells[0];
    }
    return out;
  };
  EXPECT_EQ(cells("trPo=0.1:0.2:3"), (std::vector<std::string>{"0.1", "0.15", "0.2"}));
  EXPECT_EQ(cells("trPo=0:1:11")[3], "0.3");
  // Neighbouring points differ by a factor of sqrt(10), and those between the ends show at most 15
  // significant digits.
  EXPECT_EQ(cells("tlp_Po=0.1:10:5:log"),
            (std::vector<std::string>{"0.1", "0.316227766016838", "1", "3.16227766016838", "10"}));
  // Each spec breaks a different rule: no "=", too few parts, a count of 0, a log grid starting at
  // 0, an unknown name, a fourth part other than "log", and a start that is no number.
  for (const char* bad : {"trPo", "trPo=1:2", "trPo=1:2:0", "trPo=0:2:3:log", "trP0=1:2:3",
                          "trPo=1:2:3:lin", "trPo=a:2:3"})
    EXPECT_THROW(parse_grid(bad, inputs()), Error) << bad;
}

// A grid is counted before anything is built, and its runs are made as they are taken: two
// billion points on one axis cost nothing until run, and a product past the bound is refused.
TEST(Grid, IsBoundedBeforeItIsBuiltAndMadeRunByRun) {
  // This count equals kMaxRuns, so the bound itself is still allowed.
  const Sweep big = grid_sweep({parse_grid("trPo=0:1:1000000000", inputs())});
  EXPECT_EQ(big.size(), 1000000000u);
  EXPECT_TRUE(big.runs.empty());
  // The last index returns the stop itself, and only this one run is made to find it.
  EXPECT_EQ(big.run(999999999).settings[0].value, 1.0);
  EXPECT_EQ(big.run(999999999).id, "1000000000");
  std::string message;
  try {
    // Either axis passes parse_grid alone; their product, 10000000000, is what grid_sweep refuses.
    // The expected message quotes no spec, which sets it apart from parse_grid's.
    grid_sweep({parse_grid("trPo=0:1:100000", inputs()), parse_grid("light_level=0:1:100000", inputs())});
  } catch (const Error& e) {
    message = e.what();
  }
  EXPECT_EQ(message, "--grid: more than 1000000000 runs are too many for one sweep");
  // 2000000000 still fits a 32-bit int, so it is the bound on runs that refuses it, not the
  // reading of the number.
  EXPECT_THROW(parse_grid("trPo=0:1:2000000000", inputs()), Error);
}

TEST(Grid, RefusesWhatARunCouldNotMeanAsWritten) {
  std::string twice;
  try {
    // Both specs are valid by themselves; the repeated name shows only once the axes are combined.
    grid_sweep({parse_grid("trPo=1:2:2", inputs()), parse_grid("trPo=3:4:2", inputs())});
  } catch (const Error& e) {
    twice = e.what();
  }
  EXPECT_EQ(twice, "--grid \"trPo\" is given twice; one grid per name");
  // Ends at the largest doubles: every value is finite, the middle one between them.
  const Sweep wide = grid_sweep({parse_grid("trPo=-1e308:1e308:3", inputs())});
  // Stop minus start overflows here, so the value comes from the weighted form, whose two halves
  // cancel to 0.
  EXPECT_EQ(wide.run(1).settings[0].value, 0.0);
  EXPECT_EQ(wide.run(1).cells[0], "0");
  // A name that a .vals line cannot set again, in a grid and in a sweep file's header.
  RunInputs odd = inputs();
  // A known parameter is renamed and the names indexed again, so that "k=1" passes the check for
  // unknown names and is refused for its "=".
  odd.Parameters.names[0] = "k=1";
  index_names(odd);
  EXPECT_THROW(parse_grid("k=1=1:2:2", odd), Error);
  try {
    parse_sweep("run,trPo,k=1\na,1,2\n", "s.csv", odd);
    // Without this line the test would pass silently if parse_sweep accepted the header.
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "s.csv:1:3: \"k=1\" holds \"=\", a line end or a NUL byte, so no .vals line can set it");
  }
  // Names are matched by case: "trPO" is unknown and only brings up "trPo" as a suggestion.
  EXPECT_EQ(error_of("run,trPO\na,1\n"),
            "s.csv:1:2: \"trPO\" names no state, parameter or environment value of the model (did "
            "you mean \"trPo\"?)");
}

TEST(Shard, TakesEveryNthRowAndTheShardsMakeTheWhole) {
  // The same ten rows are sharded once as a grid and once as a parsed file, because Sweep::run()
  // computes the one and looks up the other.
  for (const Sweep& whole : {grid_sweep({parse_grid("trPo=1:10:10", inputs())}),
                             parse_sweep(sweep_text(grid_sweep({parse_grid("trPo=1:10:10", inputs())})),
                                         "s.csv", inputs())}) {
    std::vector<std::size_t> seen;
    for (long k = 1; k <= 3; ++k) {
      const Sweep part = shard(whole, k, 3);
      // Rows are 1-based, so 0 lies below the first row of any shard.
      std::size_t previous = 0;
      for (std::size_t i = 0; i < part.size(); ++i) {
        const SweepRun r = part.run(i);
        // Shard 1 holds rows 1, 4, 7 and 10, shard 2 rows 2, 5 and 8, shard 3 rows 3, 6 and 9; row
        // - 1 leaves the remainder k - 1 in each.
        EXPECT_EQ((r.row - 1) % 3, static_cast<std::size_t>(k - 1));
        EXPECT_GT(r.row, previous);
        previous = r.row;
        seen.push_back(r.row);
      }
    }
    // The rows were gathered shard by shard. Once sorted, they must be exactly 1 to 10, which
    // shows that none is missing and none is taken twice.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // 0 and 4 are the values just outside the range 1 to 3.
    EXPECT_THROW(shard(whole, 0, 3), Error);
    EXPECT_THROW(shard(whole, 4, 3), Error);
  }
}

}  // namespace
}  // namespace simdriver::batch
