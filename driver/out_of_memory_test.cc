// A run whose recording runs out of memory: it stops as a failure, keeps every row recorded
// before, and writes them. This test binary replaces operator new, so that an allocation can
// be made to fail.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "driver/program.h"
#include "driver/run.h"
#include "model/model.h"
#include "model/run_model.h"
#include "platform/sparse_jacobian.h"
#include "results/write_to_file.h"
#include "tests/support/temp_dir.h"

namespace {

// While armed, every allocation of at least this many bytes fails.
std::atomic<std::size_t> g_fail_from{SIZE_MAX};

}  // namespace

// The program's allocations are all new and delete; malloc and free stand behind them here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  if (n >= g_fail_from.load(std::memory_order_relaxed)) throw std::bad_alloc();
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace simdriver {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// Stand-in model: a and b turn on a circle 20 times an hour, which takes far more steps than
// the rows preallocated for the run; c stays put. Output 1 is a, output 2 the light, which the
// run's schedule turns on for the first half of every hour.
constexpr double kOmega = 2 * std::numbers::pi * 20;

class Circle final : public model::Model {
 public:
  std::size_t num_states() const override { return 3; }
  std::size_t num_parameters() const override { return 1; }
  std::size_t num_outputs() const override { return 2; }
  void derivatives(const double* y, const double*, double, double* dydt) const override {
    dydt[0] = kOmega * y[1];
    dydt[1] = -kOmega * y[0];
    dydt[2] = 0;
  }
  void outputs(const double* y, const double*, double light, double* out) const override {
    out[0] = y[0];
    out[1] = light;
  }
  const SparsityPattern& jacobian_pattern() const override {
    static const SparsityPattern pattern = pattern_from_rows({{1}, {0}, {}});
    return pattern;
  }
  // In the pattern's order: (0, 0), (1, 0), (0, 1), (1, 1), (2, 2).
  void jacobian(const double*, const double*, double, double* values) const override {
    const double J[] = {0, -kOmega, kOmega, 0, 0};
    std::copy(J, J + 5, values);
  }
  void parameter_derivatives(const double*, const double*, double, double* dfdp) const override {
    std::fill(dfdp, dfdp + 3, 0.0);
  }
  void light_derivative(const double*, const double*, double, double* dfdl) const override {
    std::fill(dfdl, dfdl + 3, 0.0);
  }
};

const model::Model& circle() {
  static const Circle model;
  return model;
}

// The program's table with the model's name bound to the stand-in.
struct StandInProgram {
  StandInProgram() {
    for (const FunctionEntry& f : function_table()) functions.push_back(f);
    for (FunctionEntry& f : functions)
      if (f.model != nullptr) f.model = &row;
    info.functions = functions;
    info.search_directories = {"/nonexistent-search-dir"};
  }
  ModelRow row{circle};
  std::vector<FunctionEntry> functions;
  MainInfo info;
};

// Every result file, by name, kept in memory.
class MemorySink : public ResultSink {
 public:
  void write_file(const std::string& name, std::string_view contents) override {
    files[name] = std::string(contents);
  }
  Files files;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class OutOfMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    write("sts", "1,a,\n2,b,\n3,c,\n");
    write("prm", "1,k,\n");
    std::string ldt;
    for (int i = 1; i <= 15; ++i) ldt += std::to_string(i) + ",E" + std::to_string(i) + "\n";
    write("ldt", ldt);
    write("out", "1,A,\n2,Light,\n");
    // Light for the first half of every hour until the end of the run.
    write("vals", "a=1\nc=1\nE1=1\nE2=0.5\nE3=0\nE4=" + std::to_string(kHours) +
                      "\nE5=0\nE11=0\n");
    write("int", "1 0 0\n0 0 0\n0 0 0\n");
    write("ops", "1\n2\n");
  }
  void write(const std::string& ext, const std::string& text) {
    std::ofstream(dir_ / ("tamzel03_b." + ext)) << text;
  }

  // The run's result files; allocations of `fail_from` bytes or more fail during its
  // integration.
  Files run(bool keep_states, std::size_t fail_from) {
    RunSettings settings;
    settings.keep_states = keep_states;
    run_ = std::make_unique<simdriver::Run>(program_.info, settings);
    run_->prepare(read_run_inputs(program_.info, dir_.path().string()));
    g_fail_from = fail_from;
    run_->integrate();
    g_fail_from = SIZE_MAX;
    MemorySink sink;
    run_->write(sink);
    return sink.files;
  }

  static constexpr int kHours = 200;
  test_support::TempDir dir_{"simdriver-oom"};
  StandInProgram program_;
  std::unique_ptr<simdriver::Run> run_;
};

// Past 1 MiB the first buffer to grow fails: with the states kept, the integrator's record of
// them (24 bytes a step); without, the recorder's rows (16 bytes a step). Either way the run
// stops there as a failure, and its files hold the rows recorded before, as the whole run
// recorded them.
TEST_F(OutOfMemory, StopsTheRunAndWritesTheRowsRecordedBefore) {
  struct Row {
    const char* label;
    bool keep_states;
    bool in_the_integrator;  // which buffer failed to grow
  };
  const Row rows[] = {{"the recorder's rows", false, false},
                      {"the integrator's states", true, true}};
  const Files whole = run(false, SIZE_MAX);
  ASSERT_FALSE(run_->failed()) << run_->failure_message();
  const std::vector<std::string> whole_time = lines_of(whole.at("Time"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const Files cut = run(row.keep_states, std::size_t{1} << 20);
    ASSERT_TRUE(run_->failed());
    EXPECT_TRUE(run_->out_of_memory());
    EXPECT_EQ(run_->solution().out_of_memory, row.in_the_integrator) << run_->solution().reason;
    const std::size_t n = run_->recording().NextRow;
    EXPECT_EQ(run_->failure_message(), "out of memory after " + std::to_string(n) + " rows");
    ASSERT_GT(n, 1000u);
    ASSERT_LT(n, whole_time.size());

    for (const char* name : {"Time", "A", "Light", "LD"}) {
      const std::vector<std::string> all = lines_of(whole.at(name));
      EXPECT_EQ(lines_of(cut.at(name)), std::vector<std::string>(all.begin(), all.begin() + n))
          << name;
    }
    // A turn is known once the row after it is recorded: those before the last row's time.
    const double last = std::stod(whole_time[n - 1]);
    for (const char* name : {"APeaks", "ATroughs"}) {
      std::vector<std::string> expected;
      for (const std::string& line : lines_of(whole.at(name)))
        if (std::stod(line) < last) expected.push_back(line);
      EXPECT_EQ(lines_of(cut.at(name)), expected) << name;
      EXPECT_FALSE(expected.empty()) << name;
    }
    // The phases closed before the cut, then the one the cut closed early.
    const std::vector<std::string> phases = lines_of(cut.at("IntegratedLa"));
    const std::vector<std::string> all_phases = lines_of(whole.at("IntegratedLa"));
    ASSERT_GE(phases.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(phases.begin(), phases.end() - 1),
              std::vector<std::string>(all_phases.begin(), all_phases.begin() + (phases.size() - 1)));
  }
}

}  // namespace
}  // namespace simdriver
