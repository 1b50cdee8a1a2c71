// The run as a library: runs made from inputs read once, on threads, and the settings applied
// by name in one pass.
#include "driver/run.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "driver/program.h"
#include "platform/error.h"
#include "results/write_to_file.h"
#include "tests/support/temp_dir.h"

namespace simdriver {
namespace {

namespace fs = std::filesystem;

// Every result file, by name, kept in memory.
class MemorySink : public ResultSink {
 public:
  void write_file(const std::string& name, std::string_view contents) override {
    files[name] = std::string(contents);
  }
  std::map<std::string, std::string> files;
};

const MainInfo& program() {
  static const MainInfo info = main_info(SIMDRIVER_BUILD_MODELS_DIR);
  return info;
}

// A copy of a shipped example's run directory, removed at the end (or before, by remove).
class ExampleDir {
 public:
  explicit ExampleDir(const std::string& example)
      : dir_(std::make_unique<test_support::TempDir>("simdriver-run")) {
    for (const char* ext : {"vals", "int", "ops"}) {
      const std::string name = std::string("tamzel03_b.") + ext;
      fs::copy_file(fs::path(SIMDRIVER_EXAMPLES_DIR) / example / name, *dir_ / name);
    }
    path_ = dir_->path().string();
  }
  void remove() { dir_.reset(); }
  std::string path() const { return path_; }

 private:
  std::unique_ptr<test_support::TempDir> dir_;
  std::string path_;
};

std::map<std::string, std::string> run_to_memory(const RunInputs& inputs,
                                                 std::span<const Setting> extra = {}) {
  simdriver::Run run(program());
  run.prepare(inputs, extra);
  run.integrate();
  MemorySink sink;
  run.write(sink);
  return sink.files;
}

TEST(RunSteps, RunsOnTwoThreadsGiveTheResultsOfRunsOneAfterTheOther) {
  ExampleDir entrained("entrained"), pulse("pulse");
  const RunInputs a = read_run_inputs(program(), entrained.path());
  const RunInputs b = read_run_inputs(program(), pulse.path());
  // Made from what was read, a run needs its directory no more.
  entrained.remove();
  pulse.remove();

  const auto first_a = run_to_memory(a);
  const auto first_b = run_to_memory(b);
  ASSERT_GT(first_a.size(), 30u);
  ASSERT_NE(first_a.at("Time"), first_b.at("Time"));

  std::map<std::string, std::string> threaded_a, threaded_b;
  std::thread ta([&] { threaded_a = run_to_memory(a); });
  std::thread tb([&] { threaded_b = run_to_memory(b); });
  ta.join();
  tb.join();
  EXPECT_TRUE(threaded_a == first_a);
  EXPECT_TRUE(threaded_b == first_b);
}

TEST(RunSteps, InputsMadeFromTheirTextsGiveTheSameRunWithoutTheFiles) {
  ExampleDir dir("pulse");
  const RunInputs read = read_run_inputs(program(), dir.path());
  const std::vector<InputText> texts = read.texts;
  ASSERT_EQ(texts.size(), 7u);
  dir.remove();
  const RunInputs again = run_inputs_from_texts(program(), texts, dir.path());
  EXPECT_EQ(again.texts, texts);
  EXPECT_EQ(again.ops_file, read.ops_file);
  EXPECT_TRUE(run_to_memory(again) == run_to_memory(read));
  // Without the run directory's .int there is none to fall back on, as for a directory.
  std::vector<InputText> no_int;
  for (const InputText& t : texts)
    if (t.name != "tamzel03_b.int") no_int.push_back(t);
  try {
    run_inputs_from_texts(program(), no_int, dir.path());
    ADD_FAILURE() << "no error";
  } catch (const InputError& e) {
    EXPECT_EQ(e.file(), dir.path() + "/tamzel03_b.int");
    EXPECT_NE(std::string(e.what()).find("cannot open"), std::string::npos) << e.what();
  }
}

TEST(RunSteps, APollThatAsksToStopEndsTheIntegrationAfterAStep) {
  ExampleDir dir("entrained");
  const RunInputs inputs = read_run_inputs(program(), dir.path());
  const std::vector<Setting> long_run = {{"extra_dark_time", 1e7}};
  int polls = 0;
  RunSettings settings;
  settings.poll_stop = [&] { return ++polls == 2 ? SIGINT : 0; };
  simdriver::Run run(program(), settings);
  run.prepare(inputs, long_run);
  run.integrate();
  EXPECT_EQ(polls, 2);
  EXPECT_TRUE(run.failed());
  EXPECT_EQ(run.interrupted_by(), SIGINT);
  EXPECT_LT(run.solution().t_reached, run.tmax());
  EXPECT_GT(run.recording().NextRow, 0u);
}

TEST(RunSteps, ExtraSettingsActAsLinesAppendedToTheValsFile) {
  ExampleDir base("entrained"), appended("entrained");
  const std::vector<Setting> extra = {{"light_level", 0.4}, {"trPo", 30.0}, {"light_level", 0.3}};
  std::ofstream(appended.path() + "/tamzel03_b.vals", std::ios::app)
      << "light_level=0.4\ntrPo=30\nlight_level=0.3\n";
  const RunInputs inputs = read_run_inputs(program(), base.path());
  const auto with_extra = run_to_memory(inputs, extra);
  EXPECT_TRUE(with_extra == run_to_memory(read_run_inputs(program(), appended.path())));
  EXPECT_FALSE(with_extra == run_to_memory(inputs));
}

// Applying the settings through the name index gives what comparing every setting line with
// every name gives: the last line naming a value wins, a name listed twice gets the value at
// each position, and a name of no value is passed over.
TEST(RunSteps, SettingsByIndexMatchEveryLineAgainstEveryName) {
  std::mt19937_64 rng(7);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  ExampleDir dir("entrained");
  const RunInputs shipped = read_run_inputs(program(), dir.path());
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    RunInputs in = shipped;
    // Names drawn from a small pool so that they collide within and across the lists.
    const std::vector<std::string> pool = {"a", "b", "c", "d", "e", "f", "G", "g"};
    for (std::string& name : in.States.names) name = pool[pick(pool.size())] + std::to_string(pick(3));
    for (std::size_t i = 0; i < in.Parameters.names.size(); ++i)
      in.Parameters.names[i] = pool[pick(pool.size())] + std::to_string(pick(3));
    // Environment names keep the run length: 4, 5 and 11 stay as shipped.
    for (std::size_t i = 11; i < in.Environment.names.size(); ++i)
      in.Environment.names[i] = pool[pick(pool.size())] + std::to_string(pick(3));
    in.Names.clear();
    in.Values.clear();
    for (int j = 0; j < 60; ++j) {
      in.Names.push_back(pool[pick(pool.size())] + std::to_string(pick(4)));
      in.Values.push_back(static_cast<double>(j + 1));
    }
    in.value_lines.assign(in.Names.size(), 1);
    index_names(in);

    simdriver::Run run(program());
    run.prepare(in);
    const PreparedInputs& state = run.prepared_inputs();

    const auto every_line = [&](const TextList& names, std::vector<double> values) {
      for (std::size_t i = 0; i < names.size(); ++i)
        for (std::size_t j = 0; j < in.Names.size(); ++j)
          if (in.Names[j] == names[i]) values[i] = in.Values[j];
      return values;
    };
    EXPECT_EQ(run.initial_state(), every_line(in.States.names, std::vector<double>(83, 0.0)));
    EXPECT_EQ(state.PARAMVALUES,
              every_line(in.Parameters.names, std::vector<double>(in.Parameters.names.size(), 0.0)));
    std::vector<double> defaults(in.Environment.names.size(), 1.0);
    std::vector<double> expected = every_line(in.Environment.names, defaults);
    // The shipped settings of 4, 5 and 11 are gone with the shipped lines: all 1 now.
    EXPECT_EQ(state.ENVVALUES, expected);
  }
}

}  // namespace
}  // namespace simdriver
