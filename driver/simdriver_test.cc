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
#include "state/run_state.h"
#include "results/write_to_file.h"
#include "model/jacobian.h"
#include "model/tamzel03_b.h"
#include "outputs/writedata.h"
#include "platform/error.h"
#include "platform/runtime.h"

namespace simdriver {
namespace {

namespace fs = std::filesystem;

// Stand-in model of two states, a and b: a' = -k a with k = parameter 1, b' = E(12),
// output 1 = a, output 2 = the light level. It keeps the first state it is given.
std::vector<double> g_first_y;

void decay_rhs(void* run, double t, const double* y, std::size_t, double* dydt) {
  RunState& state = *static_cast<RunState*>(run);
  if (g_first_y.empty()) g_first_y.assign(y, y + 2);
  state.FORCE = t < 1 ? 1 : 0;
  dydt[0] = -state.PARAMVALUES[0] * y[0];
  dydt[1] = state.ENVVALUES[11];
  if (state.OPREQUIRED[0] != 0) state.OUTPUT[0] = y[0];
  if (state.OPREQUIRED[1] != 0) state.OUTPUT[1] = state.FORCE;
}

// b' = b * b: from b(0) = 1 it blows up at t = 1.
void blow_up_rhs(void* run, double, const double* y, std::size_t, double* dydt) {
  RunState& state = *static_cast<RunState*>(run);
  state.FORCE = 1;
  dydt[0] = 0;
  dydt[1] = y[1] * y[1];
}

void unused_entry(CallContext&, int, std::vector<Value>&, const std::vector<Value>&) {}

const ModelRequirements kStandInNeeds{2, 1, 12, 2};

// The program's own table with the model's name bound to a stand-in.
struct StandInProgram {
  explicit StandInProgram(RhsFn rhs) {
    model.rhs = rhs;
    model.requirements = kStandInNeeds;
    for (const FunctionEntry& f : function_table()) functions.push_back(f);
    functions[1] = {.name = "tamzel03_b", .entry = unused_entry, .declared_inputs = 2,
                    .declared_outputs = 1, .line = 2, .model = &model};
    info.functions = functions;
    info.search_directories = {"/nonexistent-search-dir"};
  }
  ModelEntry model;
  std::vector<FunctionEntry> functions;
  MainInfo info;
};

class Simdriver : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    char pattern[] = "/tmp/simdriver_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::current_path(dir_);
    write_inputs();
  }
  // A valid run directory for the stand-in model.
  void write_inputs() {
    write("tamzel03_b.sts", "1,a,first\n2,b,second\n");
    write("tamzel03_b.prm", "1,k,decay rate\n");
    std::string ldt;
    for (int i = 1; i <= 12; ++i) ldt += std::to_string(i) + ",E" + std::to_string(i) + "\n";
    write("tamzel03_b.ldt", ldt);
    write("tamzel03_b.out", "1,A,state a\n2,Light,light\n");
    write("tamzel03_b.int", "1 0\n0 0\n");
    write("tamzel03_b.ops", "1\n2\n");
    g_first_y.clear();
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }
  void write(const std::string& name, const std::string& contents) {
    std::ofstream(dir_ / name, std::ios::binary) << contents;
  }
  static std::vector<double> read_numbers(const std::string& name) {
    std::ifstream in(name);
    std::vector<double> v;
    for (double x; in >> x;) v.push_back(x);
    return v;
  }
  SimdriverResult run(RhsFn rhs = decay_rhs) {
    StandInProgram program(rhs);
    CallContext ctx{&state_, program.info};
    return simdriver(ctx);
  }
  std::string run_error(RhsFn rhs = decay_rhs) {
    try {
      run(rhs);
    } catch (const Error& e) {
      return e.what();
    }
    return "no error";
  }

  fs::path old_cwd_;
  fs::path dir_;
  RunState state_;
};

TEST_F(Simdriver, IntegratesTheNamedModelAndWritesTheResultFiles) {
  write("tamzel03_b.vals", "a=2\nk=0.5\nE4=2\nE5=1\nE11=3\nE12=0.25\n");
  const SimdriverResult r = run();

  ASSERT_FALSE(r.time.empty());
  EXPECT_EQ(r.time.back(), 6.0);
  EXPECT_EQ(r.results.size(), 2 * r.time.size());
  const std::vector<double> time = read_numbers("Time");
  const std::vector<double> a = read_numbers("A");
  ASSERT_EQ(time.size(), r.time.size());
  ASSERT_EQ(a.size(), time.size());
  EXPECT_EQ(time.back(), 6.0);
  for (std::size_t i = 0; i < time.size(); ++i) {
    EXPECT_LE(time[i] - (i == 0 ? 0 : time[i - 1]), 1.0 + 1e-6) << "step " << i;
    // Within the run's tolerances (relative 0.01, absolute 0.001) of 2 exp(-t / 2).
    EXPECT_NEAR(a[i], 2 * std::exp(-0.5 * time[i]), 0.05) << "t = " << time[i];
  }
  EXPECT_NEAR(r.results.back() /* b */, 0.25 * 6.0, 1e-6);
  EXPECT_TRUE(fs::exists("APeaks") && fs::exists("LD") && fs::exists("LightTroughs"));
  EXPECT_TRUE(fs::exists("IntegratedLa") && fs::exists("IntegratedDa"));
  EXPECT_FALSE(fs::exists("IntegratedLb"));
  EXPECT_EQ(state_.DATA.rows(), state_.NextRow);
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
  EXPECT_EQ(state_.PARAMVALUES, std::vector<double>({0.2}));
  EXPECT_EQ(state_.ENVVALUES,
            std::vector<double>({1, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0}));
  EXPECT_EQ(g_first_y, std::vector<double>({3, 0}));
}

TEST_F(Simdriver, DefaultsWithAnEmptySettingsFile) {
  write("tamzel03_b.vals", "");
  run();
  EXPECT_EQ(state_.PARAMVALUES, std::vector<double>({0}));
  EXPECT_EQ(state_.ENVVALUES, std::vector<double>(12, 1.0));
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
      {"tamzel03_b.prm", "", "tamzel03_b.prm names 0 parameters; the model tamzel03_b needs at least 1."},
      {"tamzel03_b.ldt", "1,E1\n", "tamzel03_b.ldt names 1 environment values; the model tamzel03_b needs at least 12."},
      {"tamzel03_b.out", "1,A\n", "tamzel03_b.out names 1 outputs; the model tamzel03_b needs at least 2."},
  };
  for (const auto& c : cases) {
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
  EXPECT_EQ(state_.OPREQUIRED, std::vector<double>({0, 1}));
  EXPECT_FALSE(fs::exists("A"));
  EXPECT_TRUE(fs::exists("Light"));
}

TEST_F(Simdriver, AFailedIntegrationWritesWhatItRecordedThenStops) {
  write("tamzel03_b.vals", "b=1\nE4=2\nE5=0\nE11=0\n");
  write("tamzel03_b.ops", "2\n");
  const std::string message = run_error(blow_up_rhs);
  EXPECT_EQ(message.rfind("The integration stopped at t = 0.", 0), 0u) << message;
  EXPECT_NE(message.find("of 2 hours"), std::string::npos) << message;
  const std::vector<double> time = read_numbers("Time");
  ASSERT_FALSE(time.empty());
  EXPECT_LT(time.back(), 1.0);
  EXPECT_EQ(read_numbers("Light").size(), time.size());
}

// Every function's generic entry, by name or as a local function, with one more result
// or argument than declared; the results are checked first.
TEST(CountChecks, EveryEntryStopsWithItsMessage) {
  const MainInfo program = main_info("/nonexistent");
  RunState state;
  CallContext ctx{&state, program};
  using Entry = void (*)(CallContext&, int, std::vector<Value>&, const std::vector<Value>&);
  const struct {
    const char* name;
    Entry local;  // null: invoked by name
    int outputs;
    int inputs;
    int line;
    std::string after_arguments = "";  // the line that follows when arguments are given
  } functions[] = {
      {"simdriver", nullptr, 2, 0, 1, "\nsimdriver takes no arguments; see simdriver --help"},
      {"tamzel03_b", nullptr, 1, 2, 2},
      {"peturbation", nullptr, 1, 1, 4},
      {"ld", nullptr, 1, 1, 4},
      {"writedata", nullptr, 1, 3, 1},
      {"simdriver/WriteToFile", WriteToFile_entry, 0, 2, 101},
      {"writedata/IntegrateData", IntegrateData_entry, 0, 3, 71},
  };
  for (const auto& f : functions) {
    const std::string head = "Run-time Error: File: " + std::string(f.name) +
                             " Line: " + std::to_string(f.line) + " Column: 1 The function \"" +
                             f.name + "\" was called with more than the declared number of ";
    auto message = [&](int nout, int nin) {
      std::vector<Value> in(static_cast<std::size_t>(nin), Value(1.0));
      std::vector<Value> out;
      try {
        if (f.local != nullptr)
          f.local(ctx, nout, out, in);
        else
          invoke(ctx, f.name, nout, in);
      } catch (const Error& e) {
        return std::string(e.what());
      }
      return std::string("no error");
    };
    EXPECT_EQ(message(f.outputs + 1, f.inputs),
              head + "outputs (" + std::to_string(f.outputs) + ").");
    EXPECT_EQ(message(f.outputs, f.inputs + 1),
              head + "inputs (" + std::to_string(f.inputs) + ")." + f.after_arguments);
    EXPECT_EQ(message(f.outputs + 1, f.inputs + 1),
              head + "outputs (" + std::to_string(f.outputs) + ")." + f.after_arguments);
  }
}

TEST(StartRoutine, AnArgumentStopsTheRunWithTheInputsMessage) {
  const MainInfo program = main_info("/nonexistent");
  RunState state;
  char arg0[] = "simdriver", arg1[] = "extra";
  char* argv[] = {arg0, arg1, nullptr};
  testing::internal::CaptureStderr();
  const int status = start_routine(2, argv, function_table()[0], &state, program);
  const std::string err = testing::internal::GetCapturedStderr();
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
        throw Error("interrupted at t = 1 of 2 hours", 128 + 15);
      }};
  char arg0[] = "simdriver";
  char* argv[] = {arg0, nullptr};
  testing::internal::CaptureStderr();
  const int status = start_routine(1, argv, entry, nullptr, program);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "interrupted at t = 1 of 2 hours\n");
  EXPECT_EQ(status, 143);
}

// The shipped examples through the real driver, with the model's written-out LU and with
// SparseLU's loops in its place: every recorded time and state is the same, to the bit.
TEST(ShippedExamples, WrittenOutLUGivesBitIdenticalRuns) {
  ASSERT_NE(kTamzel03bJacobian.lu, nullptr);
  const SparseJacobian loops{kTamzel03bJacobian.pattern, kTamzel03bJacobian.values, nullptr};
  ModelEntry model = kTamzel03bModel;
  model.jacobian = &loops;
  std::vector<FunctionEntry> functions(function_table().begin(), function_table().end());
  for (FunctionEntry& f : functions)
    if (f.model == &kTamzel03bModel) f.model = &model;
  const MainInfo written = main_info(SIMDRIVER_BUILD_MODELS_DIR);
  MainInfo with_loops = main_info(SIMDRIVER_BUILD_MODELS_DIR);
  with_loops.functions = functions;

  const fs::path home = fs::current_path();
  for (const char* example : {"entrained", "pulse", "perturbation"}) {
    SCOPED_TRACE(example);
    char pattern[] = "/tmp/simdriver_lu_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    for (const char* ext : {"vals", "int", "ops"}) {
      const std::string name = std::string("tamzel03_b.") + ext;
      fs::copy_file(fs::path(SIMDRIVER_EXAMPLES_DIR) / example / name, dir / name);
    }
    fs::current_path(dir);
    auto run = [](const MainInfo& program) {
      RunState state;
      CallContext ctx{&state, program};
      return simdriver(ctx);
    };
    const SimdriverResult a = run(written);
    const SimdriverResult b = run(with_loops);
    fs::current_path(home);
    fs::remove_all(dir);
    ASSERT_FALSE(a.time.empty());
    ASSERT_EQ(a.time.size(), b.time.size());
    ASSERT_EQ(a.results.size(), b.results.size());
    EXPECT_EQ(std::memcmp(a.time.data(), b.time.data(), a.time.size() * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(a.results.data(), b.results.data(), a.results.size() * sizeof(double)), 0);
  }
}

}  // namespace
}  // namespace simdriver
