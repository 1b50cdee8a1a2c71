// The light schedule and the parameter perturbation, case by case.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <ostream>
#include <span>
#include <vector>

#include "environment/ld.h"
#include "environment/schedule.h"
#include "environment/environment.h"
#include "environment/peturbation.h"
#include "platform/error.h"
#include "platform/runtime.h"
#include "tests/support/case_name.h"

namespace simdriver {
namespace {

// Also stands as a wanted result in the light cases. NaN never equals itself, so a plain equality
// check on it would fail, and the tests ask std::isnan instead.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Environment values by 1-based position; all others keep the default 1.
using Overrides = std::map<int, double>;

// A run's environment and parameter values, as its preparation leaves them, and the run its
// functions entered by name ask for them.
struct Values final : RunContext, EnvironmentOfRun {
  // This member owns the storage that env() and parameter_values() refer to, so a Values must
  // outlive what those two return.
  struct {
    std::string modelname;
    std::vector<double> ENVVALUES, PARAMVALUES;
  } s;
  // Builds a fresh view on each call. Fill s first: assigning or resizing ENVVALUES afterwards can
  // move its storage and leave an earlier Environment pointing at freed memory.
  Environment env() const { return Environment(s.ENVVALUES, s.modelname); }
  Environment environment() const override { return env(); }
  std::span<const double> parameter_values() const override { return s.PARAMVALUES; }
};

// A count below 15 makes a short vector, which is how the tests reach the message for a value that
// is not there. The overrides go in after the fill with 1.
void with_environment(Values& v, const Overrides& e, std::size_t count = 15) {
  auto& s = v.s;
  s.modelname = "tamzel03_b";
  s.ENVVALUES.assign(count, 1.0);
  // at() throws std::out_of_range when a case overrides a position beyond count, so a mistyped
  // case fails instead of writing past the vector.
  for (const auto& [k, value] : e) s.ENVVALUES.at(k - 1) = value;
  s.PARAMVALUES.resize(238);
  // Neighbours differ and none is 0, so scaling the wrong parameter shows. Parameter 5, at index
  // 4, is 0.5 + 0.25 * 4 = 1.5, and parameter 238 is 59.75. These quarters are exact in a double.
  for (std::size_t k = 0; k < s.PARAMVALUES.size(); ++k) s.PARAMVALUES[k] = 0.5 + 0.25 * k;
}

// Turns the outcome into text, so one equality check covers both whether f threw and what it said.
// Only Error is caught; another exception type leaves this function and fails the test.
std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  // Reached when f returned normally. The text matches no expected message, so a missing throw
  // shows up as a failed comparison.
  return "(no error)";
}

// The result takes the sign of the divisor: for -25 and 24 the floored quotient is -2, so -25 + 48
// = 23, and for 5 and -3 it is also -2, so 5 - 6 = -1. A zero divisor returns the first argument
// with its sign.
TEST(Mod, IsTheFlooredRemainderAndLeavesAUnchangedForZero) {
  const struct {
    double a, b, want;
  } rows[] = {
      {5, 24, 5},     {30.5, 24, 6.5}, {24, 24, 0},    {-1, 24, 23},  {-25, 24, 23},
      {-24, 24, 0},   {5, -3, -1},     {-5, 3, 1},     {5, 0, 5},     {-7.5, 0, -7.5},
  };
  // Exact equality is fair here because the inputs and wanted results are whole numbers or halves,
  // which a double holds without rounding.
  for (const auto& r : rows)
    EXPECT_EQ(mod(r.a, r.b), r.want) << "mod(" << r.a << ", " << r.b << ")";
  EXPECT_TRUE(std::isnan(mod(kNaN, 24)));
}

struct LdCase {
  const char* label;
  Overrides env;
  // Pairs of a time and the light level wanted at it. A wanted NaN means that the result must be
  // NaN.
  std::vector<std::pair<double, double>> t_and_val;
};

// A 12:12 cycle of light level 1 that runs long enough for every t used.
Overrides cycle(Overrides more = {}) {
  // E(5) and E(7) to E(10) keep the default 1, so the pulse window is [1, 1) and stays shut until
  // a case sets it. Entries in more replace these five, as {4, 10} does to bring the switch time
  // forward.
  Overrides e = {{1, 24}, {2, 12}, {3, 0}, {4, 1000}, {6, 1}};
  for (const auto& [k, v] : more) e[k] = v;
  return e;
}

// GoogleTest finds this by argument-dependent lookup and prints the label for a failing case, in
// place of the struct's raw bytes.
void PrintTo(const LdCase& c, std::ostream* os) { *os << c.label; }

// The fixture holds no state; each case builds its own Values in the test body.
class LightSchedule : public ::testing::TestWithParam<LdCase> {};

// Checks one schedule at several times. The times sit on and just beside the window ends, which
// pins each start as inclusive and each end as exclusive.
TEST_P(LightSchedule, GivesTheLightOfTheFirstCaseThatHolds) {
  const LdCase& c = GetParam();
  Values v;
  with_environment(v, c.env);
  for (const auto& [t, want] : c.t_and_val) {
    const double val = ld(v.env(), t);
    if (std::isnan(want))
      EXPECT_TRUE(std::isnan(val)) << "t = " << t << " gives " << val;
    else
      EXPECT_EQ(val, want) << "t = " << t;
  }
}

// In the constant light case the level is 0.5 * 2 = 1 on [10, 15), then 0, and the pulse gives 3
// on [20, 22) although darkness has begun. With E(5) = -3 darkness starts at 10 - 3 = 7, so it
// wins over a cycle that would run to 10. With E(1) = 0 the remainder is t + 1 itself, which is
// below 5 until t = 4.
INSTANTIATE_TEST_SUITE_P(
    Environment, LightSchedule,
    ::testing::Values(
        LdCase{"defaults: cycle, then constant light, then dark", {},
               {{0, 1}, {0.5, 1}, {0.999, 1}, {1, 1}, {1.5, 1}, {1.999, 1}, {2, 0}, {100, 0},
                {-0.5, 1}}},
        LdCase{"12:12", cycle(),
               {{0, 1}, {11.999, 1}, {12, 0}, {23.9, 0}, {24, 1}, {36, 0}, {48, 1},
                {-1, 0}, {-13, 1}}},
        LdCase{"phase offset 6", cycle({{3, 6}}),
               {{0, 1}, {5.9, 1}, {6, 0}, {17.9, 0}, {18, 1}, {23.9, 1}, {24, 1}, {30, 0}}},
        LdCase{"pulse in the light phase: start inside, end outside",
               cycle({{8, 30}, {9, 32}, {10, 0.25}}),
               {{29.99, 1}, {30, 0.25}, {31.99, 0.25}, {32, 1}}},
        LdCase{"pulse in the dark phase", cycle({{8, 40}, {9, 41}, {10, 0.5}}),
               {{39.99, 0}, {40, 0.5}, {40.5, 0.5}, {41, 0}}},
        LdCase{"constant light, final darkness and a pulse in it",
               {{4, 10}, {5, 5}, {6, 2}, {7, 0.5}, {8, 20}, {9, 22}, {10, 3}},
               {{10, 1}, {14.99, 1}, {15, 0}, {19.99, 0}, {20, 3}, {21.9, 3}, {22, 0}, {99, 0}}},
        LdCase{"E(9) = E(8): no pulse", cycle({{8, 5}, {9, 5}, {10, 0.25}}), {{5, 1}}},
        LdCase{"E(9) < E(8): no pulse", cycle({{8, 6}, {9, 4}, {10, 0.25}}),
               {{4, 1}, {5, 1}, {6, 1}}},
        LdCase{"E(5) = 0: dark from E(4) on", cycle({{4, 10}, {5, 0}}),
               {{9.99, 1}, {10, 0}, {11, 0}}},
        LdCase{"E(5) < 0: dark before E(4)", cycle({{4, 10}, {5, -3}}),
               {{6.99, 1}, {7, 0}, {10, 0}, {11, 0}}},
        LdCase{"E(1) = 0: light while E(3) + t < E(2)", {{1, 0}, {2, 5}, {3, 1}, {4, 1000}},
               {{-50, 1}, {3.9, 1}, {4, 0}, {100, 0}}},
        LdCase{"E(6) = 0: the light phase gives 0", cycle({{6, 0}, {4, 30}, {5, 5}}),
               {{1, 0}, {13, 0}, {31, 0}}},
        LdCase{"t NaN: every comparison false", cycle(), {{kNaN, 0}}},
        LdCase{"E(8) NaN: no pulse", cycle({{8, kNaN}, {9, 1e9}, {10, 0.25}}), {{5, 1}}},
        LdCase{"E(9) NaN: no pulse", cycle({{8, 0}, {9, kNaN}, {10, 0.25}}), {{5, 1}}},
        LdCase{"E(2) NaN: the cycle is dark", cycle({{2, kNaN}}), {{1, 0}, {13, 0}}},
        LdCase{"E(4) NaN: cycle only", cycle({{4, kNaN}, {5, 1}}), {{1, 1}, {13, 0}, {2000, 1}}},
        LdCase{"E(10) NaN passes through", cycle({{8, 0}, {9, 10}, {10, kNaN}}),
               {{5, kNaN}, {11, 1}}}),
    test_support::LabelAsName());

// This plain test can share its suite name with the fixture above because the parameterized cases
// are registered under the prefix "Environment/". Without that prefix GoogleTest would see two
// fixture classes in one suite and fail.
TEST(LightSchedule, ReadsThePulseEndOnlyOnceItsStartHasPassed) {
  // Eight values are enough while t is before the pulse start.
  Values v;
  with_environment(v, {{8, 50}}, 8);
  // At 0.5 the pulse start of 50 has not come, so neither E(9) nor E(10) is read, and the default
  // cycle gives its light level 1.
  EXPECT_EQ(ld(v.env(), 0.5), 1.0);
  // The start is inclusive, so t = 50 already needs the pulse end. Darkness began at 1 + 1 = 2, so
  // the message also shows that the pulse is looked at before the darkness can answer.
  EXPECT_EQ(message_of([&] { ld(v.env(), 50); }),
            "tamzel03_b.ldt names 8 environment values, but environment value 9 (pulse end) is "
            "needed.");
}

// ---------------------------------------------------------------------------------

struct PerturbationCase {
  const char* label;
  Overrides env;
  // How many values the vector holds. A case that ends it early proves that the later values are
  // not read, since reading one would throw.
  std::size_t env_count;
  std::vector<double> times;
  int scaled;     // 1-based parameter expected scaled at these times, 0 for none
  // Used only when scaled is not 0; the cases without scaling put 1 here.
  double factor;
};

void PrintTo(const PerturbationCase& c, std::ostream* os) { *os << c.label; }

class Perturbation : public ::testing::TestWithParam<PerturbationCase> {};

// Runs both ways of getting the parameters against one expectation, so they cannot drift apart:
// peturbation returns a whole vector, parameters_in_force a pointer to the values to use.
TEST_P(Perturbation, ScalesOneParameterInsideTheWindowOnly) {
  const PerturbationCase& c = GetParam();
  Values v;
  with_environment(v, c.env, c.env_count);
  // A copy from before the calls, used to build the expected values and to show that the run's own
  // parameters are not written to.
  const std::vector<double> stored = v.s.PARAMVALUES;
  std::vector<double> scratch;
  for (double t : c.times) {
    SCOPED_TRACE("t = " + std::to_string(t));
    std::vector<double> want = stored;
    // Does the same single multiplication on the same doubles, so the vectors can be compared
    // exactly. Parameter 5 with factor 2 goes from 1.5 to 3.
    if (c.scaled != 0) want[c.scaled - 1] = stored[c.scaled - 1] * c.factor;
    EXPECT_EQ(peturbation(v.env(), v.s.PARAMVALUES, t), want);
    const double* in_force = parameters_in_force(v.env(), v.s.PARAMVALUES, scratch, t);
    // The pointer carries no length, so the test takes as many values from it as there are
    // parameters. It is read before the next call gets the same scratch vector.
    EXPECT_EQ(std::vector<double>(in_force, in_force + stored.size()), want);
    EXPECT_EQ(v.s.PARAMVALUES, stored);
  }
}

// The window [10, 20) scales at 10 and 19.999 but not at 9.99 or 20. Positions 2.5 and 239 are
// accepted at times outside it, because the position is checked only once the window is open. The
// cases with 12 and 14 values show how early the reading stops: after E(12) when it is 0, and
// after E(14) when t is still before the start.
INSTANTIATE_TEST_SUITE_P(
    Environment, Perturbation,
    ::testing::Values(
        PerturbationCase{"defaults: the window [1, 1) is empty", {}, 15, {0, 0.5, 1, 2}, 0, 1},
        PerturbationCase{"E(12) = 0 reads nothing further", {{12, 0}}, 12, {0, 10, 15}, 0, 1},
        PerturbationCase{"outside the window", {{12, 5}, {13, 2}, {14, 10}, {15, 20}}, 15,
                         {9.99, 20, 25, -1}, 0, 1},
        PerturbationCase{"inside the window", {{12, 5}, {13, 2}, {14, 10}, {15, 20}}, 15,
                         {10, 15, 19.999}, 5, 2},
        PerturbationCase{"E(13) = 0 zeroes", {{12, 7}, {13, 0}, {14, 0}, {15, 5}}, 15, {1}, 7, 0},
        PerturbationCase{"first and last parameter", {{12, 238}, {13, 3}, {14, 0}, {15, 5}}, 15,
                         {1}, 238, 3},
        PerturbationCase{"parameter 1", {{12, 1}, {13, -1}, {14, 0}, {15, 5}}, 15, {1}, 1, -1},
        PerturbationCase{"E(15) = E(14): never", {{12, 5}, {13, 2}, {14, 10}, {15, 10}}, 15,
                         {9, 10, 11}, 0, 1},
        PerturbationCase{"E(15) < E(14): never", {{12, 5}, {13, 2}, {14, 10}, {15, 5}}, 15,
                         {4, 5, 7, 10, 11}, 0, 1},
        PerturbationCase{"a bad index is harmless outside the window",
                         {{12, 2.5}, {13, 2}, {14, 10}, {15, 20}}, 15, {5, 20}, 0, 1},
        PerturbationCase{"E(12) past the end, outside the window",
                         {{12, 239}, {13, 2}, {14, 10}, {15, 20}}, 15, {5}, 0, 1},
        PerturbationCase{"before the window, E(15) is not needed", {{12, 5}, {14, 10}}, 14, {5},
                         0, 1}),
    test_support::LabelAsName());

// Parameter 3 is stored as 1, so each call must give 2. Scaling an already scaled value would give
// 4 on a later round. The scratch vector is reused on purpose, since leftovers in it could cause
// just that.
TEST(Perturbation, CallsDoNotAccumulate) {
  Values v;
  with_environment(v, {{12, 3}, {13, 2}, {14, 0}, {15, 10}});
  const double stored = v.s.PARAMVALUES[2];
  std::vector<double> scratch;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(peturbation(v.env(), v.s.PARAMVALUES, 1)[2], 2 * stored);
    EXPECT_EQ(parameters_in_force(v.env(), v.s.PARAMVALUES, scratch, 1)[2], 2 * stored);
  }
  EXPECT_EQ(v.s.PARAMVALUES[2], stored);
}

// At t = 15 the window [10, 20) is open, so the position is really used. It must be a whole number
// from 1 to 238: 239 is one past the end, and NaN has to be refused too. 0 is not in the list
// because it means that no parameter is chosen.
TEST(Perturbation, BadIndexInsideTheWindowStopsTheRun) {
  for (double index : {2.5, 0.5, 239.0, -1.0, kNaN}) {
    SCOPED_TRACE("E(12) = " + std::to_string(index));
    Values v;
  with_environment(v, {{12, index}, {13, 2}, {14, 10}, {15, 20}});
    std::vector<double> scratch;
    EXPECT_THROW(peturbation(v.env(), v.s.PARAMVALUES, 15), Error);
    EXPECT_THROW(parameters_in_force(v.env(), v.s.PARAMVALUES, scratch, 15), Error);
  }
}

// Pins the reading order. With 12 values the message names 14, not 13, so the window start is read
// before the factor. With 14 values and t = 15 past the start of 10, the end is the next one
// needed.
TEST(Perturbation, MissingValuesNameTheFirstOneNeeded) {
  const struct {
    std::size_t count;
    Overrides env;
    double t;
    const char* needed;
  } rows[] = {
      {12, {{12, 5}}, 15, "environment value 14"},
      {11, {}, 15, "environment value 12"},
      {14, {{12, 5}, {14, 10}}, 15, "environment value 15"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.needed);
    Values v;
  with_environment(v, r.env, r.count);
    std::vector<double> scratch;
    EXPECT_THAT(message_of([&] { peturbation(v.env(), v.s.PARAMVALUES, r.t); }),
                ::testing::HasSubstr(r.needed));
    EXPECT_THAT(message_of([&] { parameters_in_force(v.env(), v.s.PARAMVALUES, scratch, r.t); }),
                ::testing::HasSubstr(r.needed));
  }
}

// The entries by name check their counts, outputs first, then do the typed computation.
TEST(EnvironmentEntries, CountChecksAndResults) {
  // Serves as the run behind the call context, and its two overrides supply the environment and
  // the parameters that the entries work on.
  Values v;
  with_environment(v, {{12, 5}, {13, 2}, {14, 10}, {15, 20}});
  const FunctionEntry table[] = {kLdFunction, kPeturbationFunction};
  MainInfo program{};
  program.functions = table;
  CallContext ctx{v, program};
  // NAME is a placeholder that the lambda below fills in. The function's name appears twice in the
  // full message, as the file and as the function.
  const std::string declared =
      " Line: 4 Column: 1 The function \"NAME\" was called with more than the declared number of ";
  auto message = [&](std::string name, const char* what) {
    std::string m = "Run-time Error: File: " + name + declared + what + " (1).";
    // Replaces the first NAME found. The file name put in front is lower case, so the search
    // cannot stop there.
    m.replace(m.find("NAME"), 4, name);
    return m;
  };
  const struct {
    const char* name;
    GenericEntry entry;
  } functions[] = {{"ld", ld_entry}, {"peturbation", peturbation_entry}};
  for (const auto& f : functions) {
    SCOPED_TRACE(f.name);
    std::vector<Value> out;
    // The second argument is the number of outputs asked for. Here only that is too high, in the
    // next call only the inputs are, and in the third both are, where the complaint about outputs
    // must come first.
    EXPECT_EQ(message_of([&] { f.entry(ctx, 2, out, {12.0}); }), message(f.name, "outputs"));
    EXPECT_EQ(message_of([&] { f.entry(ctx, 1, out, {12.0, 1.0}); }), message(f.name, "inputs"));
    EXPECT_EQ(message_of([&] { f.entry(ctx, 2, out, {12.0, 1.0}); }), message(f.name, "outputs"));
    // Too few inputs must also stop the run, though the wording is left open here.
    EXPECT_THROW(f.entry(ctx, 1, out, {}), Error);
  }
  std::vector<Value> out;
  ld_entry(ctx, 1, out, {0.5});
  ASSERT_EQ(out.size(), 1u);
  // Compares with the typed function, so the entry is checked for passing t and the result through
  // unchanged.
  EXPECT_EQ(std::get<double>(out[0]), ld(v.env(), 0.5));
  peturbation_entry(ctx, 1, out, {12.0});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(std::get<Column>(out[0]), peturbation(v.env(), v.s.PARAMVALUES, 12.0));
  // The comparison above would also hold if neither side scaled. This one shows that scaling took
  // place: 12 lies in [10, 20), so parameter 5, at index 4, is doubled from 1.5 to 3.
  EXPECT_EQ(std::get<Column>(out[0])[4], 2 * v.s.PARAMVALUES[4]);
}

}  // namespace
}  // namespace simdriver

namespace simdriver {
namespace {

// The cycles as the light schedule makes them: lights-on where the cycle's light comes on,
// from the latest one at or before 0 up to the switch time; none without real cycles.
TEST(CycleSchedule, LightsOnComeFromTheCycleNotFromPulses) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::size_t, double>> E;  // (position, value) over the defaults
    double tmax;
    bool has_cycles;
    std::vector<double> lights_on;
  };
  // With phase offset 6 a cycle starts where t + 6 is a multiple of 24: at -6, 18 and 42, with the
  // next at 66 past the switch time of 48. In the first case 72 is the switch time itself and is
  // not listed. Light for 24 of 24 hours never comes on out of darkness, so it counts as no cycle.
  const std::vector<Case> cases = {
      {"three 12:12 days, then darkness", {{1, 24}, {2, 12}, {3, 0}, {4, 72}, {6, 0.1}}, 100,
       true, {0, 24, 48}},
      {"phase offset 6: lights-on at 18, 42", {{1, 24}, {2, 12}, {3, 6}, {4, 48}, {6, 1}}, 48,
       true, {-6, 18, 42}},
      {"a pulse in the cycles is no lights-on",
       {{1, 24}, {2, 12}, {3, 0}, {4, 48}, {6, 1}, {8, 30}, {9, 31}, {10, 5}}, 60, true, {0, 24}},
      {"switch time past the run end", {{1, 24}, {2, 12}, {3, 0}, {4, 1000}, {6, 1}}, 50, true,
       {0, 24, 48}},
      {"light level 0 is no cycle", {{1, 24}, {2, 12}, {4, 48}, {6, 0}}, 60, false, {}},
      {"always light is no cycle", {{1, 24}, {2, 24}, {4, 48}, {6, 1}}, 60, false, {}},
      {"switch time 0: constant conditions only", {{1, 24}, {2, 12}, {4, 0}, {6, 1}}, 60, false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<double> E(15, 1.0);
    for (const auto& [k, v] : c.E) E[k - 1] = v;
    // The Environment refers to E, so both are made anew inside the loop body and end together.
    const Environment env(E, "tamzel03_b");
    const CycleSchedule schedule = cycle_schedule(env, c.tmax);
    EXPECT_EQ(schedule.has_cycles, c.has_cycles);
    EXPECT_EQ(schedule.lights_on, c.lights_on);
    EXPECT_EQ(schedule.run_end, c.tmax);
    // Every lights-on is where ld turns from dark to light.
    for (const double t : schedule.lights_on) {
      // The list can open at or before 0, as with -6, and those entries are left out of this
      // check. For the rest, 1e-9 hours earlier must still be dark: just before 24 in a 12:12
      // cycle the position is just under 24, well past the 12 hours of light.
      if (t > 0) {
        EXPECT_TRUE(ld(env, t - 1e-9) == 0 && ld(env, t) != 0) << "at " << t;
      }
    }
  }
}

}  // namespace
}  // namespace simdriver

namespace simdriver {
namespace {

// Every role reads its own value: E(k) = 100 + k here, so a role that reads another position,
// two swapped ends of a window among them, gives a number that names the position it read.
TEST(EnvironmentRoles, EachReadsItsOwnValue) {
  std::vector<double> E;
  for (int k = 1; k <= 15; ++k) E.push_back(100 + k);
  const Environment e(E, "tamzel03_b");
  const struct {
    const char* role;
    // A pointer to member function lets one table hold the accessors and one loop call them.
    double (Environment::*value)() const;
    double want;
  } roles[] = {
      {"cycle_period", &Environment::cycle_period, 101},
      {"light_duration", &Environment::light_duration, 102},
      {"phase_offset", &Environment::phase_offset, 103},
      {"switch_time", &Environment::switch_time, 104},
      {"constant_light_length", &Environment::constant_light_length, 105},
      {"light_level", &Environment::light_level, 106},
      {"constant_light_factor", &Environment::constant_light_factor, 107},
      {"pulse_start", &Environment::pulse_start, 108},
      {"pulse_end", &Environment::pulse_end, 109},
      {"pulse_level", &Environment::pulse_level, 110},
      {"extra_dark_time", &Environment::extra_dark_time, 111},
      {"perturbed_parameter", &Environment::perturbed_parameter, 112},
      {"perturbation_factor", &Environment::perturbation_factor, 113},
      {"perturbation_start", &Environment::perturbation_start, 114},
      {"perturbation_end", &Environment::perturbation_end, 115},
  };
  for (const auto& r : roles) EXPECT_EQ((e.*r.value)(), r.want) << r.role;
  EXPECT_EQ(e.pulse().start, 108);
  EXPECT_EQ(e.pulse().end, 109);
  EXPECT_EQ(e.perturbation_window().start, 114);
  EXPECT_EQ(e.perturbation_window().end, 115);
  // Expected are 104 + 105 + 111 = 320 hours in all and darkness from 209. Whole numbers of this
  // size add without rounding, so exact equality holds.
  EXPECT_EQ(e.run_length(), (104.0 + 105.0) + 111.0);
  EXPECT_EQ(e.darkness_start(), 105.0 + 104.0);
}

// Eleven values are just enough for the run length, which needs E(4), E(5) and E(11), and one
// short of the perturbed parameter. The role in the message is the shipped name with its
// underscore turned into a space.
TEST(EnvironmentRoles, AMissingValueIsNamedWithItsRole) {
  const std::vector<double> E(11, 1.0);
  const Environment e(E, "m");
  EXPECT_EQ(message_of([&] { e.perturbed_parameter(); }),
            "m.ldt names 11 environment values, but environment value 12 (perturbed parameter) "
            "is needed.");
  EXPECT_EQ(e.run_length(), 3.0);
}

// Equal ends leave no time inside, since the end is exclusive. With a NaN end the comparison end >
// start is false, and its negation makes the window empty.
TEST(Window, IsEmptyUnlessItsEndIsAfterItsStart) {
  EXPECT_FALSE((Window{1, 2}).empty());
  EXPECT_TRUE((Window{2, 2}).empty());
  EXPECT_TRUE((Window{3, 2}).empty());
  EXPECT_TRUE((Window{kNaN, 2}).empty());
}

struct IdleCase {
  const char* label;
  Overrides env;
  std::size_t count;
  // Expected in the order idle_windows() adds them, the pulse before the perturbation.
  std::vector<IdleWindow> want;
};

void PrintTo(const IdleCase& c, std::ostream* os) { *os << c.label; }

class IdleWindows : public ::testing::TestWithParam<IdleCase> {};

TEST_P(IdleWindows, AreTheWindowsThatNeverOpenWhileTheyWouldChangeSomething) {
  const IdleCase& c = GetParam();
  Values v;
  with_environment(v, c.env, c.count);
  // The temporary Environment is gone after this line. The results stay valid because they hold
  // copied numbers and views of string literals, not references into it.
  const std::vector<IdleWindow> got = v.env().idle_windows();
  // Must be an ASSERT: the loop below indexes both vectors with one counter, so it may run only
  // when the sizes agree.
  ASSERT_EQ(got.size(), c.want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    const IdleWindow &g = got[i], &w = c.want[i];
    // IdleWindow has no equality operator, so its fields are compared in groups of one type, and a
    // failure prints the group.
    EXPECT_EQ(std::vector<std::size_t>({g.start, g.end, g.applied}),
              std::vector<std::size_t>({w.start, w.end, w.applied}));
    EXPECT_EQ(std::vector<double>({g.start_value, g.end_value, g.applied_value}),
              std::vector<double>({w.start_value, w.end_value, w.applied_value}));
    EXPECT_EQ(g.what, w.what);
    EXPECT_EQ(g.unused, w.unused);
  }
}

// The initializers go by position: the two ends first, then what is applied. For the perturbation
// below that puts 13, the factor, after 14 and 15.
const IdleWindow kIdlePulse{8, 9, 10, 5, 4, 0.5, "the light pulse never comes on", "used"};
const IdleWindow kIdlePerturbation{14, 15, 13, 10, 10, 2, "the perturbation never acts", "applied"};

// The pulse keeps level 1 in [1, 1) by default and so is reported, which is why the perturbation
// cases set E(10) to 0. A vector of 12 values is too short for the perturbation check, which needs
// 15, and one of 9 for the pulse check, which needs 10. Those checks are then skipped instead of
// stopping the run.
INSTANTIATE_TEST_SUITE_P(
    Environment, IdleWindows,
    ::testing::Values(
        IdleCase{"defaults: perturbation factor 1, pulse level 1 in [1, 1)", {}, 15,
                 {{8, 9, 10, 1, 1, 1, "the light pulse never comes on", "used"}}},
        IdleCase{"pulse end before its start", {{8, 5}, {9, 4}, {10, 0.5}, {12, 0}}, 15,
                 {kIdlePulse}},
        IdleCase{"pulse at level 0", {{8, 5}, {9, 4}, {10, 0}, {12, 0}}, 15, {}},
        IdleCase{"pulse window open", {{8, 4}, {9, 5}, {10, 0.5}, {12, 0}}, 15, {}},
        IdleCase{"perturbation window empty", {{10, 0}, {12, 3}, {13, 2}, {14, 10}, {15, 10}},
                 15, {kIdlePerturbation}},
        IdleCase{"perturbation factor 1", {{10, 0}, {12, 3}, {13, 1}, {14, 10}, {15, 10}}, 15,
                 {}},
        IdleCase{"no perturbed parameter", {{10, 0}, {12, 0}, {13, 2}, {14, 10}, {15, 10}}, 15,
                 {}},
        IdleCase{"both", {{8, 5}, {9, 4}, {10, 0.5}, {12, 3}, {13, 2}, {14, 10}, {15, 10}}, 15,
                 {kIdlePulse, kIdlePerturbation}},
        IdleCase{"no perturbation values", {{8, 5}, {9, 4}, {10, 0.5}, {12, 3}}, 12, {kIdlePulse}},
        IdleCase{"no pulse values", {}, 9, {}}),
    test_support::LabelAsName());

struct SwitchCase {
  const char* label;
  Overrides env;
  double tmax;
  // In ascending order and without repeats, as the test compares the whole vector.
  std::vector<double> want;
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.label; }

class SwitchTimes : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchTimes, AreWhereTheLightOrTheParametersMayJump) {
  const SwitchCase& c = GetParam();
  Values v;
  with_environment(v, c.env);
  const std::vector<double> got = switch_times(v.env(), c.tmax);
  EXPECT_EQ(got, c.want);
  // The light just before each whole hour not listed is the light at it.
  for (double hour = 1; hour < c.tmax; hour += 1) {
    // Listed hours are skipped because a listed time need not change the light: at 30 the pulse of
    // level 1 starts in a light phase of level 1, and 40 is only a perturbation start. The check
    // goes the other way, so a light change at a whole hour that is absent from the list fails.
    if (std::find(got.begin(), got.end(), hour) != got.end()) continue;
    EXPECT_EQ(ld(v.env(), hour - 1e-9), ld(v.env(), hour)) << "t " << hour;
  }
}

// Times that coincide appear once: with E(5) = 0 the switch and the final darkness both fall on
// 48. With phase offset 6 the light goes off at 6 and 30 and on at 18 and 42, constant light
// starts at 48, and darkness at 48 + 12 = 60. Where E(12) is 0 the perturbation's ends are not
// listed.
INSTANTIATE_TEST_SUITE_P(
    Environment, SwitchTimes,
    ::testing::Values(
        SwitchCase{"defaults", {}, 3, {1, 2}},
        SwitchCase{"12:12 for two days with a pulse",
                   {{1, 24}, {2, 12}, {3, 0}, {4, 48}, {5, 0}, {8, 30}, {9, 31}, {12, 0}},
                   58,
                   {12, 24, 30, 31, 36, 48}},
        SwitchCase{"and a perturbation",
                   {{1, 24}, {2, 12}, {3, 0}, {4, 48}, {5, 0}, {8, 30}, {9, 31}, {12, 5},
                    {14, 40}, {15, 50}},
                   58,
                   {12, 24, 30, 31, 36, 40, 48, 50}},
        SwitchCase{"phase offset 6, constant light until 60",
                   {{1, 24}, {2, 12}, {3, 6}, {4, 48}, {5, 12}, {8, 0}, {9, 0}, {12, 0}},
                   70,
                   {6, 18, 30, 42, 48, 60}}),
    test_support::LabelAsName());

}  // namespace
}  // namespace simdriver
