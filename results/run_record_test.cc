// The run record's text: names as a user may spell them read back as written, digests as
// sha256sum prints them, and the lines a reader cannot take named by number.
#include "results/run_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/error.h"

namespace simdriver {
namespace {

RunRecord odd_record() {
  RunRecord r;
  r.program = "simdriver 1.0.0";
  r.model = "tamzel03_b";
  r.inputs = {{"tamzel03_b.vals", sha256_hex("trPo=31.8\n"), 10, ""},
              {"tamzel03_b.sts", sha256_hex(""), 0, "/usr/share/simdriver/models/tamzel03_b.sts"}};
  r.RelTol = 1e-4;
  r.AbsTol = 1e-6;
  r.MaxStep = 0.1;  // no short decimal in binary: must read back bit for bit
  r.run_length = 360;
  r.environment = {{"cycle_period", 24}, {"light level = max", 0.1}};
  // Names hold any bytes but a comma and a line end: blanks at either end, " = ", not UTF-8.
  r.settings = {{" trPo", 31.8}, {"a = b", -2.5e-300}, {"\xff\xfe", 1.0 / 3}};
  r.outputs = {{7, "MnPo"}, {9, "x = y "}};
  r.integrated = {{4, "McRo"}};
  return r;
}

TEST(RunRecord, ReadsBackWhatItWrote) {
  const RunRecord r = odd_record();
  const RunRecord back = read_record(record_text(r), ".simdriver-run");
  EXPECT_EQ(back.program, r.program);
  EXPECT_EQ(back.model, r.model);
  ASSERT_EQ(back.inputs.size(), r.inputs.size());
  for (std::size_t k = 0; k < r.inputs.size(); ++k) {
    EXPECT_EQ(back.inputs[k].name, r.inputs[k].name);
    EXPECT_EQ(back.inputs[k].sha256, r.inputs[k].sha256);
    EXPECT_EQ(back.inputs[k].bytes, r.inputs[k].bytes);
    EXPECT_EQ(back.inputs[k].from, r.inputs[k].from);
  }
  EXPECT_EQ(back.RelTol, r.RelTol);
  EXPECT_EQ(back.AbsTol, r.AbsTol);
  EXPECT_EQ(back.MaxStep, r.MaxStep);
  EXPECT_EQ(back.run_length, r.run_length);
  EXPECT_EQ(back.environment, r.environment);
  EXPECT_EQ(back.settings, r.settings);
  EXPECT_EQ(back.outputs, r.outputs);
  EXPECT_EQ(back.integrated, r.integrated);
  // The digest of nothing, as sha256sum prints it.
  EXPECT_EQ(r.inputs[1].sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(RunRecord, NamesTheLineItCannotTake) {
  const std::string text = record_text(odd_record());
  struct Case {
    const char* label;
    std::string from, to;  // one line of the written record, and what it becomes
    std::string message;   // a part of the Error's
  };
  const std::vector<Case> cases = {
      {"a tolerance that is no number", "relative_tolerance = 1e-04\n",
       "relative_tolerance = tight\n",
       "line 9: expected the relative tolerance as a number, found \"relative_tolerance = "
       "tight\""},
      {"a digest cut short", "sha256 e3b0c4", "sha256 e3b0",
       "line 8: expected \"sha256 <64 hexadecimal digits>, <n> bytes, from <where>\""},
      {"environment values out of order", "environment 2 ", "environment 3 ",
       "line 14: expected environment value 2 next"},
      {"a line of no kind", "model = tamzel03_b\n", "model = tamzel03_b\nmodle = x\n",
       "line 7: expected a line of a run record"},
      {"a missing line", "max_step_h = 0.1\n", "",
       "not a whole run record: it has no \"max_step_h = ...\" line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string bad = text;
    const std::size_t at = bad.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    bad.replace(at, c.from.size(), c.to);
    try {
      read_record(bad, ".simdriver-run");
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind(".simdriver-run", 0), 0u) << e.what();
    }
  }
}

}  // namespace
}  // namespace simdriver
