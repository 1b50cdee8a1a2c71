// Tests of the run driver on a small stand-in model, and of every function's count checks.
#include "driver/simdriver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/program.h"
#include "driver/run.h"
#include "model/model.h"
#include "model/run_model.h"
#include "model/tamzel03_b.h"
#include "outputs/writedata.h"
#include "platform/error.h"
#include "platform/runtime.h"
#include "platform/sparse_jacobian.h"
#include "results/write_to_file.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"

namespace simdriver {
namespace {

namespace fs = std::filesystem;

// Stand-in model of two states, a and b, and two parameters, k and r: a' = -k a, b' = r;
// output 1 = a, output 2 = the light level. Blowing up instead, a' = 0 and b' = b b: from
// b(0) = 1 it is infinite at t = 1. It keeps the first state it is given.
std::vector<double> g_first_y;

// Its methods are const and each instance is shared as a static, so the state it captures goes to
// the global g_first_y rather than to a member. The derivative methods below must agree with
// derivatives(): a change to one equation means a change to its row in each of them.
class StandInModel final : public model::Model {
 public:
  explicit StandInModel(bool blows_up) : blows_up_(blows_up) {}
  std::size_t num_states() const override { return 2; }
  std::size_t num_parameters() const override { return 2; }
  std::size_t num_outputs() const override { return 2; }
  // Only the first call after g_first_y was emptied is kept. write_inputs() empties it, so a test
  // that runs once afterwards sees the state its own run started from.
  void derivatives(const double* y, const double* P, double, double* dydt) const override {
    if (g_first_y.empty()) g_first_y.assign(y, y + 2);
    dydt[0] = blows_up_ ? 0 : -P[0] * y[0];
    dydt[1] = blows_up_ ? y[1] * y[1] : P[1];
  }
  // Passing the light straight through makes the result file Light show which light the driver
  // gave the model at each recorded point.
  void outputs(const double* y, const double*, double light, double* out) const override {
    out[0] = y[0];
    out[1] = light;
  }
  // All four positions are declared, even those that stay zero, so one pattern serves both forms
  // of the model. jacobian() has to fill exactly these four values.
  const SparsityPattern& jacobian_pattern() const override {
    static const SparsityPattern pattern = pattern_from_rows({{0, 1}, {0, 1}});
    return pattern;
  }
  // In the pattern's order: (a, a), (b, a), (a, b), (b, b).
  void jacobian(const double* y, const double* P, double, double* values) const override {
    // For b' = b b the derivative by b is 2 b, so b = 3 gives 6. In the decay form only a' depends
    // on a state, with slope -k.
    const double J[] = {blows_up_ ? 0.0 : -P[0], 0.0, 0.0, blows_up_ ? 2 * y[1] : 0.0};
    std::copy(J, J + 4, values);
  }
  // One parameter after the other: (a', k), (b', k), (a', r), (b', r). With a = 2 the decay form
  // gives -2, 0, 0, 1; the blow-up form uses no parameter and gives four zeros.
  void parameter_derivatives(const double* y, const double*, double, double* dfdp) const override {
    const double d[] = {blows_up_ ? 0.0 : -y[0], 0.0, 0.0, blows_up_ ? 0.0 : 1.0};
    std::copy(d, d + 4, dfdp);
  }
  // Neither form has the light in its equations; it reaches only the second output.
  void light_derivative(const double*, const double*, double, double* dfdl) const override {
    dfdl[0] = dfdl[1] = 0;
  }

 private:
  bool blows_up_;
};

using ModelFn = const model::Model& (*)();
// A plain function, because ModelRow is built from a function pointer. The static object outlives
// every run that holds the reference.
const model::Model& decay_model() {
  static const StandInModel model(false);
  return model;
}
const model::Model& blow_up_model() {
  static const StandInModel model(true);
  return model;
}

// Fills the entry field of the replaced row. It leaves the results empty, so a caller that invoked
// the model by name would get nothing back.
void unused_entry(CallContext&, int, std::vector<Value>&, const std::vector<Value>&) {}

// The program's own table with the model's name bound to a stand-in.
struct StandInProgram {
  // The table entry points at this object's own `row`, so an instance must stay where it was
  // built: a copy's entry would still point into the original.
  explicit StandInProgram(ModelFn model) : row(model) {
    for (const FunctionEntry& f : function_table()) functions.push_back(f);
    // The replacement goes by position. If the model's row moved from second place in
    // function_table(), this would overwrite another function and leave the real model bound.
    functions[1] = {.name = "tamzel03_b", .entry = unused_entry, .declared_inputs = 2,
                    .declared_outputs = 1, .line = 2, .model = &row};
    info.functions = functions;
    info.search_directories = {"/nonexistent-search-dir"};
  }
  ModelRow row;
  std::vector<FunctionEntry> functions;
  MainInfo info;
};

// The driver reads and writes in the current directory, so every test gets a fresh temporary one
// and makes it current. That setting belongs to the whole process, so these tests cannot run on
// parallel threads. A test writes its settings, calls run() or run_error(), then inspects the
// files or the Run that is kept.
class Simdriver : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    dir_ = std::make_unique<test_support::TempDir>("simdriver_test");
    fs::current_path(dir_->path());
    write_inputs();
  }
  // A valid run directory for the stand-in model.
  void write_inputs() {
    // Writes six of the seven input files. The settings file tamzel03_b.vals is left to each test,
    // since it holds what the test is about.
    write("tamzel03_b.sts", "1,a,first\n2,b,second\n");
    write("tamzel03_b.prm", "1,k,decay rate\n2,r,growth rate\n");
    std::string ldt;
    for (int i = 1; i <= 15; ++i) ldt += std::to_string(i) + ",E" + std::to_string(i) + "\n";
    write("tamzel03_b.ldt", ldt);
    write("tamzel03_b.out", "1,A,state a\n2,Light,light\n");
    write("tamzel03_b.int", "1 0\n0 0\n");
    // One output number to a line: both outputs are asked for, which gives the result files A and
    // Light.
    write("tamzel03_b.ops", "1\n2\n");
    g_first_y.clear();
  }
  // The old directory is restored before the temporary one is removed; otherwise the process would
  // be left in a deleted directory and the next SetUp() could not read its current path.
  void TearDown() override {
    fs::current_path(old_cwd_);
    dir_.reset();
  }
  // Replaces any earlier contents. The stream is a temporary, so the file is flushed and closed
  // before the next statement, and a run started there reads all of it.
  void write(const std::string& name, const std::string& contents) {
    std::ofstream(*dir_ / name, std::ios::binary) << contents;
  }
  // Reads up to the first text that is not a number. A missing file gives an empty vector, not an
  // error, which is why tests check sizes before they index.
  static std::vector<double> read_numbers(const std::string& name) {
    std::ifstream in(name);
    std::vector<double> v;
    for (double x; in >> x;) v.push_back(x);
    return v;
  }
  // Goes through the plain overload, so there is no directory lock, signal handling or progress
  // line. The program and the Run stay in members so that a test can look into them after the call
  // returns.
  SimdriverResult run(ModelFn model = decay_model) {
    program_ = std::make_unique<StandInProgram>(model);
    run_ = std::make_unique<simdriver::Run>(program_->info);
    CallContext ctx{*run_, program_->info};
    return simdriver(ctx);
  }
  // Result files written before the error stay in the directory for the test to check. Only Error
  // is caught; another exception fails the test by itself.
  std::string run_error(ModelFn model = decay_model) {
    try {
      run(model);
    } catch (const Error& e) {
      return e.what();
    }
    return "no error";
  }

  // Call it only after run() or run_error() has created the Run.
  const PreparedInputs& prepared() const { return run_->prepared_inputs(); }

  fs::path old_cwd_;
  std::unique_ptr<test_support::TempDir> dir_;
  // Declared before run_ and so destroyed after it: the Run was built from this program's info.
  std::unique_ptr<StandInProgram> program_;
  std::unique_ptr<simdriver::Run> run_;
};

TEST_F(Simdriver, IntegratesTheNamedModelAndWritesTheResultFiles) {
  // Light from the schedule: the cycle (always light at these defaults) to E4 = 2, constant
  // light to E4 + E5 = 3, then darkness to the run's end, E4 + E5 + E11 = 6.
  write("tamzel03_b.vals", "a=2\nk=0.5\nr=0.25\nE4=2\nE5=1\nE11=3\n");
  const SimdriverResult r = run();

  ASSERT_FALSE(r.time.empty());
  // Exact equality is meant: the last step has to land on the run length itself, not near it.
  EXPECT_EQ(r.time.back(), 6.0);
  EXPECT_EQ(r.results.size(), 2 * r.time.size());
  const std::vector<double> time = read_numbers("Time");
  const std::vector<double> a = read_numbers("A");
  ASSERT_EQ(time.size(), r.time.size());
  ASSERT_EQ(a.size(), time.size());
  EXPECT_EQ(time.back(), 6.0);
  for (std::size_t i = 0; i < time.size(); ++i) {
    // No step may be longer than one hour, the first being measured from 0. The small excess
    // allows for rounding.
    EXPECT_LE(time[i] - (i == 0 ? 0 : time[i - 1]), 1.0 + 1e-6) << "step " << i;
    // Within the run's tolerances (relative 0.01, absolute 0.001) of 2 exp(-t / 2).
    EXPECT_NEAR(a[i], 2 * std::exp(-0.5 * time[i]), 0.05) << "t = " << time[i];
  }
  // The results are stored row by row, so the last element is b in the last row. Its slope is
  // constant, so the tolerance can be far tighter than the one for a: 0.25 * 6 = 1.5.
  EXPECT_NEAR(r.results.back() /* b */, 0.25 * 6.0, 1e-6);
  // The light the model was given at each recorded point is the schedule's, and LD's.
  const std::vector<double> light = read_numbers("Light");
  const std::vector<double> LD = read_numbers("LD");
  ASSERT_EQ(light.size(), time.size());
  ASSERT_EQ(LD.size(), time.size());
  for (std::size_t i = 0; i < time.size(); ++i) {
    // A point at exactly t = 3 already counts as dark. The returned times decide, not those read
    // from the file, because rounding in the text could carry a time across 3.
    EXPECT_EQ(light[i], r.time[i] < 3 ? 1 : 0) << "t = " << r.time[i];
    EXPECT_EQ(LD[i], light[i]) << "t = " << r.time[i];
  }
  // The .int file of write_inputs() selects the integrals of a but not those of b, which the
  // absence of IntegratedLb confirms.
  EXPECT_TRUE(fs::exists("APeaks") && fs::exists("LightTroughs"));
  EXPECT_TRUE(fs::exists("IntegratedLa") && fs::exists("IntegratedDa"));
  EXPECT_FALSE(fs::exists("IntegratedLb"));
  // After the run the recording has no spare rows left beyond those filled.
  EXPECT_EQ(run_->recording().DATA.rows(), run_->recording().NextRow);
}

TEST_F(Simdriver, MatchesOverrideNamesExactlyAndTheLastLineWins) {
  // "a" is a state and an environment name; E2 appears twice in the list.
  write("tamzel03_b.ldt",
        "1,E1\n2,E2\n3,a\n4,E4\n5,E5\n6,E6\n7,E7\n8,E8\n9,E9\n10,E10\n11,E11\n12,E2\n");
  write("tamzel03_b.vals",
        "a=3\n"
        "k=0.1\n"
        "k=0.2\n"    // the later line wins
        "A=9\n"      // differs in case: sets nothing
        "b =7\n"     // trailing blank in the name: sets nothing
        "E2=0\n"     // both positions named E2 receive it
        "unknown=5\n"
        "E4=1\n");
  run();
  // k takes the later 0.2 and r, never named, keeps the default 0.
  EXPECT_EQ(prepared().PARAMVALUES, std::vector<double>({0.2, 0}));
  // The default is 1. The name "a" sets position 3 to 3, and E2=0 reaches positions 2 and 12.
  EXPECT_EQ(prepared().ENVVALUES,
            std::vector<double>({1, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0}));
  // The same line a=3 also set the initial state a, so one name can reach several lists. The state
  // b stays 0 because "b " with its blank is a different name.
  EXPECT_EQ(g_first_y, std::vector<double>({3, 0}));
}

// An empty settings file is valid: parameters and initial states start at 0 and environment values
// at 1.
TEST_F(Simdriver, DefaultsWithAnEmptySettingsFile) {
  write("tamzel03_b.vals", "");
  run();
  EXPECT_EQ(prepared().PARAMVALUES, std::vector<double>({0, 0}));
  EXPECT_EQ(prepared().ENVVALUES, std::vector<double>(15, 1.0));
  EXPECT_EQ(g_first_y, std::vector<double>({0, 0}));
  EXPECT_EQ(read_numbers("Time").back(), 3.0);  // 1 + 1 + 1
}

TEST(NumRows, FiftyRowsPerDayTruncated) {
  const struct {
    double tmax;
    double rows;
  } cases[] = {{3, 6}, {48, 100}, {240, 500}, {1, 2}, {0.4, 0}, {23.99, 49}};
  for (const auto& c : cases) EXPECT_EQ(numRows_for(c.tmax), c.rows) << "tmax " << c.tmax;
}

// Each term can be finite while the sum is not: 1e308 + 1e308 overflows to infinity, which a check
// for a positive value alone would let through.
TEST_F(Simdriver, RefusesARunLengthThatIsNotPositiveAndFinite) {
  const struct {
    const char* vals;
    const char* shown;
  } cases[] = {
      {"E4=0\nE5=0\nE11=0\n", "E(4) + E(5) + E(11) = 0 + 0 + 0 = 0 hours"},
      {"E4=-5\nE5=1\nE11=1\n", "= -5 + 1 + 1 = -3 hours"},
      {"E4=1e308\nE5=1e308\nE11=0\n", "= inf hours"},
  };
  for (const auto& c : cases) {
    write("tamzel03_b.vals", c.vals);
    const std::string message = run_error();
    EXPECT_NE(message.find(c.shown), std::string::npos) << message;
    EXPECT_NE(message.find("is not a positive finite number"), std::string::npos) << message;
    // The refusal must come before any result is written. The cases share one directory, so a file
    // left by an earlier case would show here too.
    EXPECT_FALSE(fs::exists("Time")) << c.vals;
  }
}

TEST_F(Simdriver, RefusesNameFilesTooShortForTheModel) {
  write("tamzel03_b.vals", "");
  const struct {
    const char* file;
    const char* contents;
    const char* message;
  } cases[] = {
      {"tamzel03_b.sts", "1,a\n", "tamzel03_b.sts names 1 states; the model tamzel03_b needs exactly 2."},
      {"tamzel03_b.prm", "1,k\n", "tamzel03_b.prm names 1 parameters; the model tamzel03_b needs at least 2."},
      {"tamzel03_b.ldt", "1,E1\n", "tamzel03_b.ldt names 1 environment values; the model tamzel03_b needs at least 12."},
      {"tamzel03_b.out", "1,A\n", "tamzel03_b.out names 1 outputs; the model tamzel03_b needs at least 2."},
  };
  for (const auto& c : cases) {
    // Restores the file that the previous case shortened, so that only one file is too short at a
    // time and the message can name only that one.
    write_inputs();
    write("tamzel03_b.vals", "");
    write(c.file, c.contents);
    EXPECT_EQ(run_error(), c.message);
  }
}

TEST_F(Simdriver, OpsNumbersBelowOneAreRefusedAndNumbersPastTheListIgnored) {
  write("tamzel03_b.vals", "");
  write("tamzel03_b.ops", "1\n0\n");
  EXPECT_EQ(run_error(), "tamzel03_b.ops line 2: expected an output number from 1 to 2, found 0");
  write("tamzel03_b.ops", "2\n2\n300\n");
  run();
  // The repeated 2 just sets the same flag again, and 300 has no output to select. Output 1 is not
  // requested, so no file A appears.
  EXPECT_EQ(prepared().OPREQUIRED, std::vector<double>({0, 1}));
  EXPECT_FALSE(fs::exists("A"));
  EXPECT_TRUE(fs::exists("Light"));
}

TEST_F(Simdriver, AFailedIntegrationWritesWhatItRecordedThenStops) {
  // From b = 1 the solution is 1 / (1 - t), so the run of 2 + 0 + 0 = 2 hours cannot get past t =
  // 1.
  write("tamzel03_b.vals", "b=1\nE4=2\nE5=0\nE11=0\n");
  write("tamzel03_b.ops", "2\n");
  const std::string message = run_error(blow_up_model);
  EXPECT_EQ(message.rfind("The integration stopped at t = 0.", 0), 0u) << message;
  EXPECT_NE(message.find("of 2 hours"), std::string::npos) << message;
  const std::vector<double> time = read_numbers("Time");
  ASSERT_FALSE(time.empty());
  // The files exist although run() threw, because simdriver() writes the recorded steps before it
  // raises the error. Each column must have the same number of rows.
  EXPECT_LT(time.back(), 1.0);
  EXPECT_EQ(read_numbers("Light").size(), time.size());
}

// Every function's generic entry, by name or as a local function, with one more result or
// argument than declared, each message written out whole; the results are checked first.
struct CountCase {
  const char* label;
  const char* name;  // invoked by name, unless `local` is given
  // When set, it is called directly and `name` is not used.
  void (*local)(CallContext&, int, std::vector<Value>&, const std::vector<Value>&);
  int nout;
  int nin;
  const char* message;
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a failing case
// instead of the raw bytes of the struct.
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.label; }

class CountChecks : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountChecks, StopWithTheirMessage) {
  const CountCase& c = GetParam();
  // The directory does not exist and the Run is never prepared: the counts must be refused before
  // an entry touches either. For the same reason the argument values below do not matter.
  const MainInfo program = main_info("/nonexistent");
  simdriver::Run run(program);
  CallContext ctx{run, program};
  const std::vector<Value> in(static_cast<std::size_t>(c.nin), Value(1.0));
  std::vector<Value> out;
  try {
    if (c.local != nullptr)
      c.local(ctx, c.nout, out, in);
    else
      invoke(ctx, c.name, c.nout, in);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), c.message);
  }
}

// Both arguments must be string literals, the line number included, since the message is built by
// joining adjacent literals. Each case appends the ending, such as "outputs (2).".
#define SIMDRIVER_RUNTIME_ERROR(file, line) \
  "Run-time Error: File: " file " Line: " line " Column: 1 The function \"" file "\" was called " \
  "with more than the declared number of "

// Cases with both counts too high show that the outputs are reported first. simdriver_entry() adds
// its hint whenever arguments were given, even if the outputs are at fault, so the case 3, 1 has
// the hint and 3, 0 does not.
INSTANTIATE_TEST_SUITE_P(
    EveryFunction, CountChecks,
    ::testing::Values(
        CountCase{"simdriver outputs", "simdriver", nullptr, 3, 0,
                  SIMDRIVER_RUNTIME_ERROR("simdriver", "1") "outputs (2)."},
        CountCase{"simdriver inputs", "simdriver", nullptr, 2, 1,
                  SIMDRIVER_RUNTIME_ERROR("simdriver", "1") "inputs (0).\n"
                  "simdriver takes no arguments; see simdriver --help"},
        CountCase{"simdriver outputs first", "simdriver", nullptr, 3, 1,
                  SIMDRIVER_RUNTIME_ERROR("simdriver", "1") "outputs (2).\n"
                  "simdriver takes no arguments; see simdriver --help"},
        CountCase{"WriteToFile outputs", "", WriteToFile_entry, 1, 2,
                  SIMDRIVER_RUNTIME_ERROR("simdriver/WriteToFile", "101") "outputs (0)."},
        CountCase{"WriteToFile inputs", "", WriteToFile_entry, 0, 3,
                  SIMDRIVER_RUNTIME_ERROR("simdriver/WriteToFile", "101") "inputs (2)."},
        CountCase{"tamzel03_b outputs", "tamzel03_b", nullptr, 2, 2,
                  SIMDRIVER_RUNTIME_ERROR("tamzel03_b", "2") "outputs (1)."},
        CountCase{"tamzel03_b inputs", "tamzel03_b", nullptr, 1, 3,
                  SIMDRIVER_RUNTIME_ERROR("tamzel03_b", "2") "inputs (2)."},
        CountCase{"tamzel03_b outputs first", "tamzel03_b", nullptr, 2, 3,
                  SIMDRIVER_RUNTIME_ERROR("tamzel03_b", "2") "outputs (1)."},
        CountCase{"peturbation outputs", "peturbation", nullptr, 2, 1,
                  SIMDRIVER_RUNTIME_ERROR("peturbation", "4") "outputs (1)."},
        CountCase{"peturbation inputs", "peturbation", nullptr, 1, 2,
                  SIMDRIVER_RUNTIME_ERROR("peturbation", "4") "inputs (1)."},
        CountCase{"ld outputs", "ld", nullptr, 2, 1, SIMDRIVER_RUNTIME_ERROR("ld", "4") "outputs (1)."},
        CountCase{"ld inputs", "ld", nullptr, 1, 2, SIMDRIVER_RUNTIME_ERROR("ld", "4") "inputs (1)."},
        CountCase{"writedata outputs", "writedata", nullptr, 2, 3,
                  SIMDRIVER_RUNTIME_ERROR("writedata", "1") "outputs (1)."},
        CountCase{"writedata inputs", "writedata", nullptr, 1, 4,
                  SIMDRIVER_RUNTIME_ERROR("writedata", "1") "inputs (3)."},
        CountCase{"IntegrateData outputs", "", IntegrateData_entry, 1, 3,
                  SIMDRIVER_RUNTIME_ERROR("writedata/IntegrateData", "71") "outputs (0)."},
        CountCase{"IntegrateData inputs", "", IntegrateData_entry, 0, 4,
                  SIMDRIVER_RUNTIME_ERROR("writedata/IntegrateData", "71") "inputs (3)."}),
    test_support::LabelAsName());

#undef SIMDRIVER_RUNTIME_ERROR

TEST(StartRoutine, AnArgumentStopsTheRunWithTheInputsMessage) {
  const MainInfo program = main_info("/nonexistent");
  simdriver::Run run(program);
  // Writable arrays, because argv is an array of char* and string literals cannot be bound to
  // that. The list ends with a null pointer, as for main().
  char arg0[] = "simdriver", arg1[] = "extra";
  char* argv[] = {arg0, arg1, nullptr};
  testing::internal::CaptureStderr();
  const int status = start_routine(2, argv, function_table()[0], run, program);
  const std::string err = testing::internal::GetCapturedStderr();
  // An Error that carries no exit status of its own ends the program with 1.
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err,
            "Run-time Error: File: simdriver Line: 1 Column: 1 The function \"simdriver\" was "
            "called with more than the declared number of inputs (0).\n"
            "simdriver takes no arguments; see simdriver --help\n");
}

// An error that carries an exit status (a run stopped by a signal) ends the program with it.
TEST(StartRoutine, ReturnsTheExitStatusAnErrorCarries) {
  const MainInfo program = main_info("/nonexistent");
  const FunctionEntry entry{
      .name = "stopped",
      .entry = [](CallContext&, int, std::vector<Value>&, const std::vector<Value>&) {
        // The same form simdriver() uses for a run stopped by a signal: 128 + 15 (SIGTERM) = 143.
        // Throwing it directly tests the status without raising a signal.
        throw Error("interrupted at t = 1 of 2 hours", 128 + 15);
      }};
  char arg0[] = "simdriver";
  char* argv[] = {arg0, nullptr};
  testing::internal::CaptureStderr();
  // A bare context is enough, since this entry never looks at its run.
  RunContext no_run;
  const int status = start_routine(1, argv, entry, no_run, program);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "interrupted at t = 1 of 2 hours\n");
  EXPECT_EQ(status, 143);
}

// The built-in model with SparseLU's loops in place of its written-out LU.
class WithoutWrittenLU final : public model::Model {
 public:
  // Every method but newton_lu() forwards to the built-in model. A method that falls back to a
  // default of the base class could make the two runs differ for a reason other than the LU.
  std::size_t num_states() const override { return m().num_states(); }
  std::size_t num_parameters() const override { return m().num_parameters(); }
  std::size_t num_outputs() const override { return m().num_outputs(); }
  void derivatives(const double* y, const double* P, double L, double* f) const override {
    m().derivatives(y, P, L, f);
  }
  void outputs(const double* y, const double* P, double L, double* out) const override {
    m().outputs(y, P, L, out);
  }
  // Forwarded too, although Model does not require it: StandInModel does without an override.
  void required_outputs(const double* y, const double* P, double L, const double* required,
                        std::size_t first, std::size_t last, double* out) const override {
    m().required_outputs(y, P, L, required, first, last, out);
  }
  const SparsityPattern& jacobian_pattern() const override { return m().jacobian_pattern(); }
  void jacobian(const double* y, const double* P, double L, double* values) const override {
    m().jacobian(y, P, L, values);
  }
  void parameter_derivatives(const double* y, const double* P, double L,
                             double* dfdp) const override {
    m().parameter_derivatives(y, P, L, dfdp);
  }
  void light_derivative(const double* y, const double* P, double L, double* dfdl) const override {
    m().light_derivative(y, P, L, dfdl);
  }
  // The one difference from the built-in model: no written-out LU is offered.
  const FixedPatternLU* newton_lu() const override { return nullptr; }

 private:
  static const model::Model& m() { return model::tamzel03_b_model(); }
};

const model::Model& without_written_lu() {
  static const WithoutWrittenLU model;
  return model;
}

// The shipped examples through the real driver, with the model's written-out LU and with
// SparseLU's loops in its place: every recorded time and state is the same, to the bit.
TEST(ShippedExamples, WrittenOutLUGivesBitIdenticalRuns) {
  // Without a written-out LU in the built-in model both runs would take the same path, and their
  // equality would prove nothing.
  ASSERT_NE(model::tamzel03_b_model().newton_lu(), nullptr);
  // Declared ahead of the tables that point to it, so it outlives them and both runs.
  const ModelRow loops(without_written_lu);
  std::vector<FunctionEntry> functions(function_table().begin(), function_table().end());
  // Matches by the address of the model's row, so this does not depend on the order of the table.
  for (FunctionEntry& f : functions)
    if (f.model == &kTamzel03bModel) f.model = &loops;
  const MainInfo written = main_info(SIMDRIVER_BUILD_MODELS_DIR);
  MainInfo with_loops = main_info(SIMDRIVER_BUILD_MODELS_DIR);
  with_loops.functions = functions;

  const fs::path home = fs::current_path();
  for (const char* example : {"entrained", "pulse", "perturbation"}) {
    SCOPED_TRACE(example);
    const test_support::TempDir dir("simdriver_lu_test");
    // The examples supply only these three files; the name files have to come from the models
    // directory given to main_info().
    for (const char* ext : {"vals", "int", "ops"}) {
      const std::string name = std::string("tamzel03_b.") + ext;
      fs::copy_file(fs::path(SIMDRIVER_EXAMPLES_DIR) / example / name, dir.path() / name);
    }
    fs::current_path(dir.path());
    auto run = [](const MainInfo& program) {
      simdriver::Run run(program);
      CallContext ctx{run, program};
      return simdriver(ctx);
    };
    // Both runs use the same directory, so the second replaces the first one's files. The
    // comparison therefore uses the returned vectors.
    const SimdriverResult a = run(written);
    const SimdriverResult b = run(with_loops);
    // Done before the assertions, because a failing ASSERT leaves the test at once and the
    // temporary directory is then removed.
    fs::current_path(home);
    ASSERT_FALSE(a.time.empty());
    // Equal sizes are required first, or memcmp could read past the shorter vector.
    ASSERT_EQ(a.time.size(), b.time.size());
    ASSERT_EQ(a.results.size(), b.results.size());
    // Comparing bytes is stricter than ==, which would accept 0.0 for -0.0.
    EXPECT_EQ(std::memcmp(a.time.data(), b.time.data(), a.time.size() * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(a.results.data(), b.results.data(), a.results.size() * sizeof(double)), 0);
  }
}

}  // namespace
}  // namespace simdriver
