// Checks that the generated name files read back, through the program's own reader, as the layout tables.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "inputs/dataread.h"
#include "environment/environment_names.h"
#include "model/layout.h"
#include "model/output_table.h"
#include "tests/support/case_name.h"

namespace simdriver {
namespace {

// Compares the four model name files in the build directory with the tables compiled into the
// program, then checks the names themselves. Each table is flattened into TableEntry lists, and
// name_file_cases pairs each list with its file extension and read format. The parameterized tests
// read a file twice over, through dataread and as raw lines, so both the parsed names and the
// exact text must match. The last two tests need no files: they form result file names from the
// tables and look for unusable or colliding ones.
struct TableEntry {
  std::string name;
  std::string description;
};

struct NameFileCase {
  // Ends the generated test's name, so it must be unique among the cases and hold only letters,
  // digits and underscores.
  const char* label;
  const char* extension;
  const char* format;  // as the driver reads the file
  // Decides only what the file's lines should hold; table descriptions must be non-empty either
  // way.
  bool has_description;
  std::vector<TableEntry> table;
};

using test_support::PrintTo;

template <typename Array>
std::vector<TableEntry> entries_of(const Array& table) {
  std::vector<TableEntry> out;
  for (const auto& e : table) out.push_back({std::string(e.name), std::string(e.description)});
  return out;
}

// Outputs are reached by number through functions, counted from 1, so entries_of cannot walk them.
std::vector<TableEntry> output_entries() {
  std::vector<TableEntry> out;
  for (std::size_t k = 1; k <= model::kNumOutputs; ++k)
    out.push_back({std::string(model::output_name(k)), model::output_description(k)});
  return out;
}

std::string model_file(std::string_view extension) {
  return std::string(SIMDRIVER_BUILD_MODELS_DIR) + "/tamzel03_b" + std::string(extension);
}

std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A fatal assertion cannot be used in a function that returns a value; a failed open gives no
  // lines, and the caller's size check then stops the test.
  EXPECT_TRUE(in) << "cannot open " << path;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<NameFileCase> name_file_cases() {
  // The starred conversions read without storing, so a line "3,abc,some text" yields just "abc".
  // The environment file has no description, so its name runs to the end of the line.
  return {
      {"states", ".sts", "%*d,%[^,]%*[^\\n]", true, entries_of(model::kStates)},
      {"parameters", ".prm", "%*d,%[^,]%*[^\\n]", true, entries_of(model::kParameters)},
      {"environment", ".ldt", "%*d,%[^\\n]", false, entries_of(environment::kEnvironment)},
      {"outputs", ".out", "%*d,%[^,]%*[^\\n]", true, output_entries()},
  };
}

class NameFileTest : public ::testing::TestWithParam<NameFileCase> {};

TEST_P(NameFileTest, ReaderGivesTheTableNamesInOrder) {
  const NameFileCase& c = GetParam();
  const std::string path = model_file(c.extension);
  const DataReadResult read = dataread(path, c.format);
  // One storing conversion in the format means one value, holding the whole column of names; the
  // next checks rely on it before indexing.
  ASSERT_EQ(read.values.size(), 1u) << path;
  const auto* names = std::get_if<TextList>(&read.values[0]);
  ASSERT_NE(names, nullptr) << path << " did not read as a list of texts";
  ASSERT_EQ(names->size(), c.table.size()) << path;
  for (std::size_t k = 0; k < c.table.size(); ++k) {
    EXPECT_EQ((*names)[k], c.table[k].name) << path << " line " << k + 1;
  }
}

TEST_P(NameFileTest, LinesAreNumberNameAndDescription) {
  const NameFileCase& c = GetParam();
  const std::string path = model_file(c.extension);
  const std::vector<std::string> lines = lines_of(path);
  ASSERT_EQ(lines.size(), c.table.size()) << path;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    SCOPED_TRACE(path + " line " + std::to_string(k + 1));
    const TableEntry& e = c.table[k];
    // Line numbers start at 1 while k starts at 0: entry 0 must read "1,name,description", or
    // "1,name" without a description.
    std::string expected = std::to_string(k + 1) + "," + e.name;
    if (c.has_description) expected += "," + e.description;
    EXPECT_EQ(lines[k], expected);
    EXPECT_FALSE(e.description.empty()) << "entry " << e.name << " has no description";
  }
}

TEST_P(NameFileTest, NamesAreDistinct) {
  const NameFileCase& c = GetParam();
  std::set<std::string> seen;
  for (const TableEntry& e : c.table) {
    EXPECT_TRUE(seen.insert(e.name).second) << c.label << ": " << e.name << " occurs twice";
  }
}

INSTANTIATE_TEST_SUITE_P(ModelNameFiles, NameFileTest, ::testing::ValuesIn(name_file_cases()),
                         [](const auto& info) { return std::string(info.param.label); });

// Every name used to form a result file must be a plain file name of its own.
bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.front() == ' ' || name.back() == ' ') return false;
  for (char ch : name) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the control character
    // test; as unsigned they pass.
    const auto u = static_cast<unsigned char>(ch);
    if (u < 0x20 || u == 0x7f) return false;
    if (std::string_view("/\\:*?\"<>|").find(ch) != std::string_view::npos) return false;
  }
  // The limit covers the name with its suffix: "Troughs" takes 7 bytes, so a name may have at most
  // 248.
  return name.size() + std::string_view("Troughs").size() <= 255;
}

TEST(ResultFileNames, EveryOutputAndStateNameIsAPlainFileName) {
  for (std::size_t k = 1; k <= model::kNumOutputs; ++k)
    EXPECT_TRUE(is_plain_file_name(model::output_name(k))) << "output " << k;
  for (const auto& s : model::kStates) EXPECT_TRUE(is_plain_file_name(s.name)) << "state " << s.name;
}

// With every output required and every state selected, no result file may replace
// another or one of the run's input files.
TEST(ResultFileNames, AFullRunWritesNoFileTwice) {
  // Seeded with the seven input names, so that a result file matching one of them fails just like
  // a repeated result.
  std::set<std::string> files;
  for (const char* ext : {".sts", ".prm", ".ldt", ".out", ".vals", ".int", ".ops"}) {
    files.insert(std::string("tamzel03_b") + ext);
  }
  const auto add = [&files](const std::string& name, std::string_view what) {
    EXPECT_TRUE(files.insert(name).second) << "result file " << name << " (" << what << ") is written twice";
  };
  for (std::size_t k = 1; k <= model::kNumOutputs; ++k) {
    const std::string name(model::output_name(k));
    add(name, "output value file");
    add(name + "Peaks", "output peaks file");
    add(name + "Troughs", "output troughs file");
  }
  add("Time", "times");
  add("LD", "light levels");
  for (const auto& s : model::kStates) {
    add("IntegratedL" + std::string(s.name), "light integral");
    add("IntegratedD" + std::string(s.name), "dark integral");
  }
  // Seven inputs, three files per output, the times and light levels, and two integrals per state;
  // any collision makes the set smaller than this sum.
  EXPECT_EQ(files.size(), 7 + 3 * model::kNumOutputs + 2 + 2 * model::kNumStates);
}

}  // namespace
}  // namespace simdriver
