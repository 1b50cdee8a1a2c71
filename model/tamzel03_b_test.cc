// The model function on hand-checkable inputs, and its entry by name.
#include "model/tamzel03_b.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <ostream>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/model_run.h"
#include "environment/ld.h"
#include "model/layout.h"
#include "model/name_lookup.h"
#include "platform/error.h"
#include "platform/runtime.h"

namespace simdriver {
namespace {

using model::kNumParameters;
using model::kNumStates;
using model::kParameters;
using model::kStates;

// Checks the model's derivatives against hand-worked values, against a second way of switching
// terms off, and through the entry that takes a list of generic values. Tests fill parameters and
// light in a PreparedModel, then evaluate runs the model and returns the derivatives. The rows of
// examples() feed one parameterized test, with a fresh PreparedModel per row. The Entry fixture
// instead keeps one PreparedModel for all calls within a test, so scratch data left by one call is
// present in the next. Positions from state_at and param_at count from 0, while
// perturbed_parameter and output numbers count from 1.
constexpr auto state_at = model::state_position;
constexpr auto param_at = model::parameter_position;

// The model of a run as the driver prepares it, with no perturbation and no output required.
struct PreparedModel : test_support::ModelRun {
  PreparedModel() {
    inputs.ENVVALUES.assign(15, 1.0);
    // Comes after the assign, which sets all 15 entries to 1 and would undo an earlier setting.
    // Parameters are numbered from 1 here, so 0 selects none of them.
    test_support::set_environment(inputs, "perturbed_parameter", 0);
    inputs.PARAMVALUES.assign(kNumParameters, 0.0);
    // OPREQUIRED and OUTPUT hold one entry per output. One entry fewer in either makes the
    // evaluation throw, which the last test relies on.
    inputs.OPREQUIRED.assign(251, 0.0);
    scratch.OUTPUT.assign(251, 0.0);
  }
};

// A light pulse over [0, 1e6) makes ld(t) = level for every t used here.
void set_light(PreparedModel& s, double level) {
  test_support::set_environment(s.inputs, "pulse_start", 0);
  test_support::set_environment(s.inputs, "pulse_end", 1e6);
  test_support::set_environment(s.inputs, "pulse_level", level);
}

// Must lie inside the pulse of set_light, or the checks that FORCE equals the row's light level
// would fail for nonzero levels.
constexpr double kT = 3.0;

std::vector<double> evaluate(PreparedModel& s, const std::vector<double>& y, double t = kT) {
  // The marker -999 makes a derivative that the model leaves unwritten differ from an expected 0;
  // a vector of zeros would hide it.
  std::vector<double> dydt(kNumStates, -999.0);
  // The length of y goes along with the pointer, so a vector that is one state short can be
  // refused; the Entry tests depend on this. The result pointer carries no length and must have
  // room for kNumStates values.
  s.run_model().evaluate(t, y.data(), y.size(), dydt.data());
  return dydt;
}

// Parameters by name, for writing the expected values of a row.
struct Params {
  // A reference, so a row's expected values come from the parameters after its setup has changed
  // them. The vector must outlive this object.
  const std::vector<double>& P;
  double operator()(std::string_view name) const { return P[param_at(name)]; }
};

using Expected = std::map<std::string, double>;

// Distinct values expose a swapped parameter: k = 128 gives 0.75 and k = 129 gives 0.751953125.
// With ones, a derivative becomes a plain count of the terms that enter and leave a state.
enum class Base {
  kDistinct,  // parameter k is 0.5 + k / 512, so every parameter is told apart
  kOnes,      // every parameter 1, except the ten mRNA production rates, 0
};

struct Example {
  const char* label;
  Base base;
  double light;
  // Runs after the base values and the light are set, so what it writes to P overrides the base.
  std::function<void(std::vector<double>& y, std::vector<double>& P)> setup;
  // The nonzero derivatives, by state name; every other derivative must be 0.
  std::function<Expected(const Params& p, double light)> expected;
};

// For state vectors only, because the name is looked up among the states. Rows that change a
// parameter index P through param_at instead.
void set(std::vector<double>& v, std::string_view name, double value) { v[state_at(name)] = value; }

const std::vector<Example>& examples() {
  // Built on the first call and kept for the rest of the run, so the returned reference stays
  // valid.
  static const std::vector<Example> rows = {
      {"all states 0", Base::kDistinct, 0.75, [](auto&, auto&) {},
       [](const Params& p, double L) {
         // With G and GRv at 0 every gate is 1, so each production appears in full. The light adds
         // to MnPo and MnPt alone: 0.75 on top of trPo and trPt.
         return Expected{{"MnRo", p("trRo")},     {"MnRt", p("trRt")},
                         {"MnPo", p("trPo") + L}, {"MnPt", p("trPt") + L},
                         {"MnRv", p("trRv")},     {"MnPoox", p("trPoox")},
                         {"MnPtox", p("trPtox")}, {"MnRoox", p("trRoox")},
                         {"MnRtox", p("trRtox")}, {"MnRvox", p("trRvox")}};
       }},
      {"G = 1: no gated production, light still reaches MnPo and MnPt", Base::kDistinct, 0.75,
       [](auto& y, auto&) { set(y, "G", 1); },
       [](const Params& p, double L) {
         // The gates contain the factor 1 - G = 0, which removes trRo, trRt, trPo, trPt and trRv.
         // The light is added outside the gate, and the ox productions have no gate, so both
         // remain.
         return Expected{{"G", -p("unbin")},        {"MnPo", L},
                         {"MnPt", L},               {"MnPoox", p("trPoox")},
                         {"MnPtox", p("trPtox")},   {"MnRoox", p("trRoox")},
                         {"MnRtox", p("trRtox")},   {"MnRvox", p("trRvox")}};
       }},
      {"G = 0.5: gates 0.5, 0.5, 0.03125, 0.03125, 0.125", Base::kDistinct, 0.0,
       [](auto& y, auto&) { set(y, "G", 0.5); },
       [](const Params& p, double) {
         // The gates are powers of 0.5: exponent 1 for MnRo and MnRt, 5 for MnPo and MnPt
         // (0.03125), 3 for MnRv (0.125).
         return Expected{{"G", -0.5 * p("unbin")},       {"MnRo", 0.5 * p("trRo")},
                         {"MnRt", 0.5 * p("trRt")},      {"MnPo", 0.03125 * p("trPo")},
                         {"MnPt", 0.03125 * p("trPt")},  {"MnRv", 0.125 * p("trRv")},
                         {"MnPoox", p("trPoox")},        {"MnPtox", p("trPtox")},
                         {"MnRoox", p("trRoox")},        {"MnRtox", p("trRtox")},
                         {"MnRvox", p("trRvox")}};
       }},
      {"GRv = 1 stops MnRo only", Base::kDistinct, 0.25, [](auto& y, auto&) { set(y, "GRv", 1); },
       [](const Params& p, double L) {
         // GRv enters only the MnRo gate, as (1 - GRv)^3 = 0, so MnRo is missing from the map and
         // is therefore expected to be 0.
         return Expected{{"GRv", -p("unbinRv")},  {"MnRt", p("trRt")},
                         {"MnPo", p("trPo") + L}, {"MnPt", p("trPt") + L},
                         {"MnRv", p("trRv")},     {"MnPoox", p("trPoox")},
                         {"MnPtox", p("trPtox")}, {"MnRoox", p("trRoox")},
                         {"MnRtox", p("trRtox")}, {"MnRvox", p("trRvox")}};
       }},
      {"G = 1.5: odd powers give negative gates", Base::kDistinct, 0.0,
       [](auto& y, auto&) { set(y, "G", 1.5); },
       [](const Params& p, double) {
         // 1 - G is -0.5, and the exponents 1, 5 and 3 are odd, so the sign survives: -0.5,
         // -0.03125 and -0.125. Clamping the gate at 0 would fail this row.
         return Expected{{"G", -1.5 * p("unbin")},       {"MnRo", -0.5 * p("trRo")},
                         {"MnRt", -0.5 * p("trRt")},     {"MnPo", -0.03125 * p("trPo")},
                         {"MnPt", -0.03125 * p("trPt")}, {"MnRv", -0.125 * p("trRv")},
                         {"MnPoox", p("trPoox")},        {"MnPtox", p("trPtox")},
                         {"MnRoox", p("trRoox")},        {"MnRtox", p("trRtox")},
                         {"MnRvox", p("trRvox")}};
       }},
      {"Rv = 1", Base::kOnes, 0.0, [](auto& y, auto&) { set(y, "Rv", 1); },
       [](const Params&, double) {
         // Rv loses 2 to dimerisation, which uses two Rv per RvRv, 1 to import and 1 to decay,
         // which makes -4. The dimer and Rvn gain 1 each.
         return Expected{{"Rv", -4}, {"Rvn", 1}, {"RvRv", 1}};
       }},
      {"Po = 1 (C = Ct = 1)", Base::kOnes, 0.0, [](auto& y, auto&) { set(y, "Po", 1); },
       [](const Params&, double) { return Expected{{"Po", -2}, {"PoC", 1}}; }},
      {"PopCRo = 1 (C = 0)", Base::kOnes, 0.0, [](auto& y, auto&) { set(y, "PopCRo", 1); },
       [](const Params&, double) {
         // The complex loses 1 by each of four routes: releasing C (gives PopRo), releasing Ro
         // (gives PopC and Ro), modification (gives PoppCRo) and import (gives PonpCnRon).
         return Expected{{"PopCRo", -4}, {"PopC", 1},    {"PopRo", 1},
                         {"PoppCRo", 1}, {"Ro", 1},      {"PonpCnRon", 1}};
       }},
      {"PonpCn = 1", Base::kOnes, 0.0, [](auto& y, auto&) { set(y, "PonpCn", 1); },
       [](const Params&, double) {
         // Cn gains 2 because both dissociation and the decay of PonpCn release it. PonpCn itself
         // loses 1 each to dissociation, decay, modification and export.
         return Expected{{"PonpCn", -4}, {"Ponp", 1}, {"PonppCn", 1}, {"Cn", 2}, {"PopC", 1}};
       }},
      {"Ponp = Cn = 1 with Nf = 2", Base::kOnes, 0.0,
       [](auto& y, auto& P) {
         set(y, "Ponp", 1);
         set(y, "Cn", 1);
         P[param_at("Nf")] = 2;
       },
       [](const Params&, double) {
         // The association runs at 1 * 2 * 1 * 1 = 2. Ponp loses that 2 plus 1 for export and 1
         // for decay, giving -4, while Cn loses just the 2.
         return Expected{{"PonpCn", 2}, {"Ponp", -4}, {"Cn", -2}, {"Pop", 1}};
       }},
      {"Ponp = Cn = Ron = Rtn = 1 with Nf = 0: no nuclear association", Base::kOnes, 0.0,
       [](auto& y, auto& P) {
         for (const char* name : {"Ponp", "Cn", "Ron", "Rtn"}) set(y, name, 1);
         P[param_at("Nf")] = 0;
       },
       [](const Params&, double) {
         // Only the moves out and the decays of the four free forms remain; Ron and
         // Rtn make Rn = 2, which occupies site G.
         return Expected{{"G", 2},    {"Ponp", -2}, {"Pop", 1},
                         {"Ron", -1}, {"Rtn", -1}};
       }},
  };
  return rows;
}

// GoogleTest finds this overload by argument-dependent lookup and prints the label in failure
// messages; otherwise it would fall back to dumping the bytes of the struct.
void PrintTo(const Example& row, std::ostream* os) { *os << row.label; }

class Examples : public ::testing::TestWithParam<Example> {};

TEST_P(Examples, DerivativesAreTheHandValues) {
  const Example& row = GetParam();
  PreparedModel s;
  std::vector<double>& P = s.inputs.PARAMVALUES;
  for (std::size_t k = 0; k < kNumParameters; ++k)
    P[k] = row.base == Base::kDistinct ? 0.5 + static_cast<double>(k) / 512 : 1.0;
  // Without production the mRNA derivatives stay 0, so the kOnes rows need to list only the
  // reactions of the states they set.
  if (row.base == Base::kOnes)
    for (const char* name : {"trRo", "trRt", "trPo", "trPt", "trRv", "trPoox", "trPtox",
                             "trRoox", "trRtox", "trRvox"})
      P[param_at(name)] = 0;
  set_light(s, row.light);
  std::vector<double> y(kNumStates, 0.0);
  row.setup(y, P);

  const std::vector<double> dydt = evaluate(s, y);
  // The first check ties the stored FORCE to ld at the same time, the second ties it to the level
  // the row asked for.
  EXPECT_EQ(s.scratch.FORCE, ld(s.environment(), kT));
  EXPECT_EQ(s.scratch.FORCE, row.light);

  const Expected expected = row.expected(Params{P}, row.light);
  // The loop below looks up known state names only, so a misspelled name in a row would never be
  // compared. This stops the test first.
  for (const auto& [name, value] : expected) ASSERT_NO_THROW(state_at(name)) << name;
  for (std::size_t k = 0; k < kNumStates; ++k) {
    const auto it = expected.find(std::string(kStates[k].name));
    const double want = it == expected.end() ? 0.0 : it->second;
    // Tolerates a few units in the last place, since the hand formula may round in another order
    // than the model.
    EXPECT_DOUBLE_EQ(dydt[k], want) << "dydt(" << k + 1 << "), state " << kStates[k].name;
  }
}

INSTANTIATE_TEST_SUITE_P(Model, Examples, ::testing::ValuesIn(examples()),
                         test_support::LabelAsName());

// Nf = 0 must act exactly as if every nuclear association constant were 0.
TEST(Model, NfZeroStopsEveryNuclearAssociationAndNothingElse) {
  // The fixed seed repeats the same 50 samples on each run, so a reported sample number can be
  // reproduced.
  std::mt19937_64 rng(20240603);
  std::uniform_real_distribution<double> u(0.0, 2.0);
  std::vector<std::size_t> nuclear_associations;
  for (std::size_t k = 0; k < kNumParameters; ++k) {
    const std::string_view n = kParameters[k].name;
    if (n.starts_with("ac_Pon") || n.starts_with("ac_Ptn") || n.starts_with("ar_Pon") ||
        n.starts_with("ar_Ptn") || n == "arv_Rvn")
      nuclear_associations.push_back(k);
  }
  // Guards the prefix match: 6 ac_ constants and 8 ar_ constants for each of Pon and Ptn give 12
  // and 16, and arv_Rvn is matched by its full name. A renamed parameter would otherwise drop out
  // silently.
  ASSERT_EQ(nuclear_associations.size(), 12u + 16u + 1u);
  for (int sample = 0; sample < 50; ++sample) {
    PreparedModel s;
    std::vector<double>& P = s.inputs.PARAMVALUES;
    for (double& p : P) p = u(rng);
    set_light(s, u(rng));
    std::vector<double> y(kNumStates);
    for (double& v : y) v = u(rng);

    P[param_at("Nf")] = 0;
    // Evaluated before the constants are cleared, because P is changed in place for the second
    // run.
    const std::vector<double> with_nf_zero = evaluate(s, y);
    P[param_at("Nf")] = 1;
    for (std::size_t k : nuclear_associations) P[k] = 0;
    const std::vector<double> with_constants_zero = evaluate(s, y);
    // Exact equality is expected: a zero factor removes the same terms in both runs, and the
    // remaining arithmetic is the same.
    for (std::size_t k = 0; k < kNumStates; ++k)
      ASSERT_EQ(with_nf_zero[k], with_constants_zero[k])
          << "sample " << sample << ", state " << kStates[k].name;
  }
}

// Output 223 is trPoox as in force: a perturbation of it shows there and in dydt(74).
TEST(Model, PerturbedParameterReachesEquationsAndOutputs) {
  PreparedModel s;
  std::vector<double>& P = s.inputs.PARAMVALUES;
  for (std::size_t k = 0; k < kNumParameters; ++k) P[k] = 0.25 + k / 1024.0;
  const double trPoox = P[param_at("trPoox")];
  const double tmc = P[param_at("tmc_MnPo")];
  // trPoox tripled over [2, 4).
  test_support::set_environment(s.inputs, "perturbed_parameter", param_at("trPoox") + 1);
  test_support::set_environment(s.inputs, "perturbation_factor", 3);
  test_support::set_environment(s.inputs, "perturbation_start", 2);
  test_support::set_environment(s.inputs, "perturbation_end", 4);
  s.inputs.OPREQUIRED[223 - 1] = 1;
  std::vector<double> y(kNumStates, 0.0);
  y[state_at("MnPoox")] = 0.5;
  const std::vector<double> before = P;
  for (double t : {1.0, 2.0, 3.5, 4.0, 7.0}) {
    SCOPED_TRACE("t = " + std::to_string(t));
    // The window is half open: t = 2 already sees the tripled value, t = 4 sees the plain one
    // again.
    const double in_force = (t >= 2 && t < 4) ? 3 * trPoox : trPoox;
    const std::vector<double> dydt = evaluate(s, y, t);
    EXPECT_EQ(s.scratch.OUTPUT[223 - 1], in_force);
    // Production minus transport, with MnPoox = 0.5. Transport uses tmc_MnPo, the constant it
    // shares with MnPo.
    EXPECT_DOUBLE_EQ(dydt[state_at("MnPoox")], in_force - tmc * 0.5);
  }
  // The factor must not be written back into the inputs. If it were, t = 2 would leave 3 * trPoox
  // behind and t = 3.5 would use 9 * trPoox.
  EXPECT_EQ(P, before);
}

// The entry by name: count checks first, then the same evaluation as the typed call.
class Entry : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(0.1, 1.0);
    for (double& p : state_.inputs.PARAMVALUES) p = u(rng);
    set_light(state_, 0.5);
    y_.resize(kNumStates);
    for (double& v : y_) v = u(rng);
  }

  std::vector<Value> call(int nout, const std::vector<Value>& in) {
    std::vector<Value> out;
    CallContext ctx{state_, program_};
    tamzel03_b_entry(ctx, nout, out, in);
    return out;
  }

  // Returns a fixed text when f throws nothing, so a missing error fails the comparison with a
  // readable message. Exceptions other than Error pass through to the test framework.
  static std::string message_of(const std::function<void()>& f) {
    try {
      f();
    } catch (const Error& e) {
      return e.what();
    }
    return "(no error)";
  }

  PreparedModel state_;
  // Declared before program_, whose initializer reads it; members are initialized in declaration
  // order.
  const FunctionEntry table_[1] = {kTamzel03bFunction};
  MainInfo program_ = [this] {
    MainInfo p;
    p.functions = table_;
    return p;
  }();
  Column y_;
};

TEST_F(Entry, CountChecksGiveTheirMessagesOutputsFirst) {
  const std::string outputs =
      "Run-time Error: File: tamzel03_b Line: 2 Column: 1 The function \"tamzel03_b\" was "
      "called with more than the declared number of outputs (1).";
  const std::string inputs =
      "Run-time Error: File: tamzel03_b Line: 2 Column: 1 The function \"tamzel03_b\" was "
      "called with more than the declared number of inputs (2).";
  // The third row breaks both limits and must report outputs. The last has no inputs at all, so
  // the count check has to come before any argument is read.
  const struct {
    int nout;
    std::vector<Value> in;
    const std::string& message;
  } rows[] = {
      {2, {kT, y_}, outputs},
      {1, {kT, y_, 1.0}, inputs},
      {2, {kT, y_, 1.0}, outputs},
      {3, {}, outputs},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("nout " + std::to_string(row.nout) + ", nin " + std::to_string(row.in.size()));
    EXPECT_EQ(message_of([&] { call(row.nout, row.in); }), row.message);
  }
}

TEST_F(Entry, GivesTheTypedResultAndIgnoresElementsAfter83) {
  const std::vector<double> typed = evaluate(state_, y_);

  Column longer = y_;
  // The seven extra values, 1000 to 1006, are far above the states' range of 0.1 to 1, so using
  // one in the equations would change the result visibly.
  for (int k = 0; k < 7; ++k) longer.push_back(1e3 + k);
  // A call that asks for no output still gives one value, the same as a call that asks for one.
  for (int nout : {0, 1}) {
    const std::vector<Value> out = call(nout, {kT, longer});
    ASSERT_EQ(out.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<Column>(out[0]));
    EXPECT_EQ(std::get<Column>(out[0]), typed) << "nout " << nout;
  }
  EXPECT_EQ(evaluate(state_, longer), typed);
}

TEST_F(Entry, RepeatedCallsGiveIdenticalResults) {
  const std::vector<Value> first = call(1, {kT, y_});
  const std::vector<Value> second = call(1, {kT, y_});
  ASSERT_EQ(std::get<Column>(first[0]).size(), kNumStates);
  EXPECT_EQ(std::get<Column>(first[0]), std::get<Column>(second[0]));
  // FORCE is set anew by each evaluation; adding to it would leave twice the light level after two
  // calls.
  EXPECT_EQ(state_.scratch.FORCE, ld(state_.environment(), kT));
}

TEST_F(Entry, ShortOrAbsentArgumentsStopTheRun) {
  Column short_y(y_.begin(), y_.end() - 1);
  EXPECT_THROW(call(1, {kT, short_y}), Error);
  EXPECT_THROW(call(1, {kT}), Error);
  EXPECT_THROW(call(1, {}), Error);
  EXPECT_THROW(call(1, {Absent{}, y_}), Error);
  EXPECT_THROW(evaluate(state_, short_y), Error);
}

// Vectors too short for the model are an index error at the first evaluation.
TEST_F(Entry, TooFewParametersOrOutputEntriesStopTheRun) {
  // Each row holds a reference to the live vector, so resizing it changes the input of the next
  // call directly.
  const struct {
    const char* label;
    std::vector<double>& vector;
    std::size_t size;
  } rows[] = {{"237 parameters", state_.inputs.PARAMVALUES, 237},
              {"250 output flags", state_.inputs.OPREQUIRED, 250},
              {"250 outputs", state_.scratch.OUTPUT, 250}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const std::vector<double> saved = row.vector;
    row.vector.resize(row.size);
    EXPECT_THROW(call(1, {kT, y_}), Error);
    // Restores the full length, so that the next row fails because of its own vector and not this
    // one.
    row.vector = saved;
  }
}

}  // namespace
}  // namespace simdriver
