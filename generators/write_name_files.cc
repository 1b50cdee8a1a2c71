// Writes the model's four name files (.sts, .prm, .ldt, .out) from the layout tables.
//
// Usage: write_name_files DIR. Lines are "k,name,description"; the ".ldt" lines are
// "k,name" only, because an environment name runs to the line end and a description
// there would become part of the name.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "environment/environment_names.h"
#include "model/layout.h"
#include "model/output_table.h"

namespace {

constexpr std::string_view kModelName = "tamzel03_b";

bool has_line_end(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// A name that the reader would cut short or run into the next field is a table error.
void check_entry(std::string_view file, std::size_t k, std::string_view name,
                 std::string_view description, bool name_may_hold_commas) {
  const bool bad_name = name.empty() || has_line_end(name) ||
                        (!name_may_hold_commas && name.find(',') != std::string_view::npos);
  if (bad_name || has_line_end(description)) {
    throw std::runtime_error(std::string(file) + ": entry " + std::to_string(k) + " (\"" +
                             std::string(name) + "\") cannot be written as one line");
  }
}

template <typename Table>
void write_file(const std::string& dir, std::string_view extension, const Table& entries,
                bool with_description) {
  const std::string path = dir + "/" + std::string(kModelName) + std::string(extension);
  std::string text;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    check_entry(path, i + 1, e.name, e.description, !with_description);
    text += std::to_string(i + 1);
    text += ',';
    text += e.name;
    if (with_description) {
      text += ',';
      text += e.description;
    }
    text += '\n';
  }
  // Binary mode: the files are shipped, so they carry line feeds on every platform.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

struct OutputEntry {
  std::string_view name;
  std::string description;
};

std::vector<OutputEntry> output_entries() {
  std::vector<OutputEntry> entries;
  for (std::size_t k = 1; k <= simdriver::model::kNumOutputs; ++k)
    entries.push_back({simdriver::model::output_name(k), simdriver::model::output_description(k)});
  return entries;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: write_name_files DIR\n";
    return 2;
  }
  const std::string dir = argv[1];
  try {
    using simdriver::environment::kEnvironment;
    using simdriver::model::kParameters;
    using simdriver::model::kStates;
    write_file(dir, ".sts", kStates, true);
    write_file(dir, ".prm", kParameters, true);
    write_file(dir, ".ldt", kEnvironment, false);
    write_file(dir, ".out", output_entries(), true);
  } catch (const std::exception& e) {
    std::cerr << "write_name_files: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
