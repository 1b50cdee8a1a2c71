// The output block: which entries of OUTPUT it writes, and its display after output 136.
#include "model/output_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "model/model.h"
#include "state/model_scratch.h"
#include "model/equations.h"
#include "model/layout.h"
#include "model/output_table.h"

namespace simdriver {
namespace {

using model::kNumParameters;
using model::kNumStates;
namespace st = model::state;
namespace pa = model::param;

// Captures what the block writes to the display stream.
class DisplayCapture {
 public:
  // The members are initialised in declaration order, so buffer_ and size_ get their null and zero
  // before open_memstream runs. Were file_ declared first, their initialisers would run after the
  // call and could wipe out what the stream had stored through the two pointers.
  DisplayCapture() : file_(open_memstream(&buffer_, &size_)) {}
  ~DisplayCapture() {
    // The stream is closed before the buffer is freed, because fclose still flushes into it. The
    // memory comes from open_memstream, which leaves freeing it to the caller.
    std::fclose(file_);
    std::free(buffer_);
  }
  // A copy would close the same stream and free the same buffer a second time.
  DisplayCapture(const DisplayCapture&) = delete;
  DisplayCapture& operator=(const DisplayCapture&) = delete;

  std::FILE* file() { return file_; }
  std::string text() {
    // buffer_ and size_ are brought up to date by a flush or close, and hold until the next write.
    // The text is therefore flushed first and returned as a copy.
    std::fflush(file_);
    return std::string(buffer_, size_);
  }

 private:
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

// The displays in `text`: each a label line "OUTPUT =" and one line of numbers
// separated by single blanks.
std::vector<std::vector<double>> parse_displays(const std::string& text) {
  std::vector<std::vector<double>> displays;
  std::istringstream in(text);
  std::string label, numbers;
  while (std::getline(in, label)) {
    EXPECT_EQ(label, "OUTPUT =");
    if (!std::getline(in, numbers)) {
      ADD_FAILURE() << "label without numbers";
      break;
    }
    EXPECT_EQ(numbers.find("  "), std::string::npos) << "double blank";
    EXPECT_NE(numbers.front(), ' ');
    EXPECT_NE(numbers.back(), ' ');
    std::vector<double> values;
    const char* p = numbers.c_str();
    while (*p != '\0') {
      char* end = nullptr;
      // strtod leaves end at the first character it did not use. If that is still p, nothing was
      // read, and the loop must stop or it would stay on the same character for ever.
      values.push_back(std::strtod(p, &end));
      if (end == p) {
        ADD_FAILURE() << "not a number at: " << p;
        break;
      }
      p = *end == ' ' ? end + 1 : end;
    }
    displays.push_back(values);
  }
  // getline accepts a last line without its newline, so the line ending of the final display needs
  // this separate check.
  EXPECT_TRUE(text.empty() || text.back() == '\n');
  return displays;
}

// Each test starts with no output required, OUTPUT all zero and a fresh capture as the display.
// The states, parameters and light come from seed 1, so a failure can be repeated; randomise(2)
// stands for a second, different evaluation.
class OutputBlock : public ::testing::Test {
 protected:
  void SetUp() override {
    OPREQUIRED_.assign(model::kNumOutputs, 0.0);
    state_.OUTPUT.assign(model::kNumOutputs, 0.0);
    state_.display = display_.file();
    randomise(1);
  }

  void randomise(unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 2.0);
    for (double& v : y_) v = u(rng);
    for (double& v : P_) v = u(rng);
    force_ = u(rng);
  }

  void require(std::initializer_list<int> outputs) {
    // Outputs are numbered from 1 and the flags from 0, so output 136 is flag 135.
    for (int k : outputs) OPREQUIRED_[k - 1] = 1;
  }
  void require_all() { std::fill(OPREQUIRED_.begin(), OPREQUIRED_.end(), 1.0); }

  // One evaluation's output block, displaying where the run would.
  void run() {
    model::output_block(model::tamzel03_b_model(), y_.data(), P_.data(), force_,
                        OPREQUIRED_.data(), model::displays_output(OPREQUIRED_, state_.display),
                        state_);
  }

  std::vector<double> OPREQUIRED_;
  ModelScratch state_;
  DisplayCapture display_;
  std::vector<double> y_ = std::vector<double>(kNumStates);
  std::vector<double> P_ = std::vector<double>(kNumParameters);
  double force_ = 0;
};

TEST_F(OutputBlock, NothingRequiredWritesNothingAndDisplaysNothing) {
  run();
  EXPECT_EQ(state_.OUTPUT, std::vector<double>(model::kNumOutputs, 0.0));
  EXPECT_EQ(display_.text(), "");
}

TEST_F(OutputBlock, OnlyRequiredEntriesChange) {
  std::fill(state_.OUTPUT.begin(), state_.OUTPUT.end(), 7.0);
  // The required outputs sit at the edges: the first, both sides of the change from states to
  // rates (73 and 74), both sides of the display (136 and 137), an ox copy, and the last.
  const std::set<int> required = {1, 73, 74, 136, 137, 222, 251};
  for (int k : required) OPREQUIRED_[k - 1] = 1;
  run();
  for (int k = 1; k <= 251; ++k) {
    if (required.count(k))
      EXPECT_NE(state_.OUTPUT[k - 1], 7.0) << "output " << k;
    else
      EXPECT_EQ(state_.OUTPUT[k - 1], 7.0) << "output " << k;
  }
}

TEST_F(OutputBlock, Output222IsStateMnPooxAndOutput74IsTheMnRoProduction) {
  require({74, 222});
  run();
  // A state is copied, so it must match exactly. The production below is worked out a second time
  // with std::pow, so it is compared with a tolerance of a few units in the last place.
  EXPECT_EQ(state_.OUTPUT[222 - 1], y_[st::MnPoox]);
  const double production = P_[pa::trRo] * (1 - y_[st::G]) * std::pow(1 - y_[st::GRv], 3);
  EXPECT_DOUBLE_EQ(state_.OUTPUT[74 - 1], production);
  EXPECT_NE(state_.OUTPUT[74 - 1], y_[st::MnPoox]);
}

TEST_F(OutputBlock, GateClosedLeavesOnlyTheLight) {
  // With G = 1 the factor 1 - G is 0, which clears outputs 74, 78 and 90. Outputs 82 and 86 add
  // FORCE to a zero product, so exactly force_ remains.
  y_[st::G] = 1;
  require({74, 78, 82, 86, 90});
  run();
  EXPECT_EQ(state_.OUTPUT[74 - 1], 0.0);
  EXPECT_EQ(state_.OUTPUT[78 - 1], 0.0);
  EXPECT_EQ(state_.OUTPUT[90 - 1], 0.0);
  EXPECT_EQ(state_.OUTPUT[82 - 1], force_);
  EXPECT_EQ(state_.OUTPUT[86 - 1], force_);
}

TEST_F(OutputBlock, OutputsPast251AreNeverComputed) {
  // Flags and OUTPUT are both made longer than the model's 251 outputs, with every flag set, so it
  // is the model's own count that has to end the work.
  OPREQUIRED_.assign(300, 1.0);
  state_.OUTPUT.assign(300, 0.0);
  run();
  for (int k = 252; k <= 300; ++k) EXPECT_EQ(state_.OUTPUT[k - 1], 0.0) << "output " << k;
  EXPECT_NE(state_.OUTPUT[251 - 1], 0.0);
}

TEST_F(OutputBlock, DisplaysOnceExactlyWhenOutput136IsRequired) {
  const struct {
    const char* label;
    bool all;                   // start from every output required
    std::vector<int> required;  // then require these
    int excluded;               // and drop this one (0: none)
    std::size_t displays;       // per evaluation
  } rows[] = {
      {"nothing", false, {}, 0, 0},
      {"only 136", false, {136}, 0, 1},
      {"everything", true, {}, 0, 1},
      {"everything but 136", true, {}, 136, 0},
      {"135 and 137", false, {135, 137}, 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    DisplayCapture capture;
    state_.display = capture.file();
    std::fill(OPREQUIRED_.begin(), OPREQUIRED_.end(), row.all ? 1.0 : 0.0);
    for (int k : row.required) OPREQUIRED_[k - 1] = 1;
    if (row.excluded != 0) OPREQUIRED_[row.excluded - 1] = 0;
    run();
    // Two evaluations per row tell a display at every evaluation from one that is shown just the
    // first time.
    run();
    const auto displays = parse_displays(capture.text());
    ASSERT_EQ(displays.size(), 2 * row.displays);
    for (const auto& d : displays) EXPECT_EQ(d.size(), model::kNumOutputs);
  }
}

// At the display, entries up to 136 are this evaluation's and 137 onward the previous
// one's (0 before the first evaluation).
TEST_F(OutputBlock, DisplayFollowsOutput136AndPrecedesTheLaterOutputs) {
  require_all();
  run();
  // This has to be a copy, since the next run overwrites OUTPUT in place.
  const std::vector<double> first = state_.OUTPUT;
  randomise(2);
  run();
  const std::vector<double> second = state_.OUTPUT;
  const auto displays = parse_displays(display_.text());
  ASSERT_EQ(displays.size(), 2u);
  ASSERT_EQ(displays[0].size(), 251u);
  ASSERT_EQ(displays[1].size(), 251u);
  for (int k = 1; k <= 251; ++k) {
    SCOPED_TRACE("entry " + std::to_string(k));
    EXPECT_EQ(displays[0][k - 1], k <= 136 ? first[k - 1] : 0.0);
    EXPECT_EQ(displays[1][k - 1], k <= 136 ? second[k - 1] : first[k - 1]);
    // If the two evaluations agreed in an entry, the checks above could not tell which of them was
    // displayed.
    EXPECT_NE(first[k - 1], second[k - 1]);
  }
}

TEST_F(OutputBlock, DisplayRoundTripsAwkwardValues) {
  state_.OUTPUT = {0.1, -2.5e-300, 1e21, 1.0 / 3, -0.0, 123456789012345678.0};
  // The six values replaced the whole vector, so it is filled up again to 251 entries before the
  // display.
  state_.OUTPUT.resize(model::kNumOutputs, 0.0);
  model::display_output(state_);
  const auto displays = parse_displays(display_.text());
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_EQ(displays[0], state_.OUTPUT);
}

}  // namespace
}  // namespace simdriver

namespace simdriver {
namespace {

// The shipped descriptions come from the same table as the code: a state's own text, an ox
// copy's state, a one-way rate, a net rate, and powers written x^n; with each its unit.
TEST(OutputDescription, IsTheStateOrTheExpressionAsTheNameFileShowsIt) {
  struct Case {
    std::size_t k;
    const char* name;
    const char* description;
    const char* unit;
  };
  // The rows cover each form of text: 82 has a minus sign only inside parentheses and stays a
  // plain rate, while 94 has one outside them and becomes a net rate.
  const Case cases[] = {
      {1, "G", "occupied fraction of gene site G; bound by nuclear R (Rn)", "fraction"},
      {2, "GRv", "occupied fraction of gene site GRv; bound by the nuclear Rv dimer (RvnRvn)", "fraction"},
      {74, "production_MnRo", "rate: trRo * (1 - G) * (1 - GRv)^3", "amount/h"},
      {82, "production_MnPo", "rate: trPo * (1 - G)^5 + FORCE", "amount/h"},
      {94, "dimerisation_RvRv", "net rate: arv_Rv * Rv * Rv - drv_RvRv * RvRv", "amount/h"},
      {136, "bindR_PopCRo", "net rate: ar_PopCRo * PopC * Ro - dr_PopCRo * PopCRo", "amount/h"},
      {222, "MnPoox", "state MnPoox", "amount"},
      {223, "production_MnPoox", "rate: trPoox", "amount/h"},
      {251, "translation_McRvox", "rate: tlrvox * McRvox", "amount/h"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(model::output_name(c.k), c.name) << "output " << c.k;
    EXPECT_EQ(model::output_description(c.k), c.description) << "output " << c.k;
    EXPECT_EQ(model::output_unit(c.k), c.unit) << "output " << c.k;
  }
}

}  // namespace
}  // namespace simdriver
