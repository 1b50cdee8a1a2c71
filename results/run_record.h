// The record a run leaves beside its result files, in the same commit: which inputs made them
// (each file's SHA-256 as read), the settings as applied, the tolerances, the step limit and
// the program. Whatever reports on a run directory reads this, not the input files now there.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace simdriver {

// The record's name in the run directory: hidden, so that the result files stay as they are,
// and outside the temporaries' prefix, so that no sweep of leftovers removes it.
inline constexpr std::string_view kRunRecordName = ".simdriver-run";
inline constexpr int kRunRecordFormat = 1;

// One input file as the run read it.
struct RecordedInput {
  std::string name;    // "tamzel03_b.vals"
  std::string sha256;  // 64 lowercase hexadecimal digits, as sha256sum prints them
  std::size_t bytes = 0;
  // Where it was read from: "" for the run directory, else the file's path in the search
  // directory.
  std::string from;
};

struct RunRecord {
  std::string program;  // "simdriver 1.0.0"
  std::string model;
  std::vector<RecordedInput> inputs;  // in the order read
  double RelTol = 0;
  double AbsTol = 0;
  double MaxStep = 0;
  double run_length = 0;
  // Every environment value as applied, by position: (name, value).
  std::vector<std::pair<std::string, double>> environment;
  // Each name the settings set (the .vals lines, then any a batch added), once, in the order
  // first set, with the value that applied: the last one.
  std::vector<std::pair<std::string, double>> settings;
  // The required outputs and the states selected for integration: (number from 1, name).
  std::vector<std::pair<std::size_t, std::string>> outputs;
  std::vector<std::pair<std::size_t, std::string>> integrated;
  // The record's line of each setting and of each output, for messages; 0 when not read.
  std::vector<std::size_t> setting_lines, output_lines;
};

// The SHA-256 of `bytes` in lowercase hexadecimal.
std::string sha256_hex(std::string_view bytes);

// The record as the text of its file: "# " lines saying what it is, then one "key = value"
// line each (see the README, "The run record").
std::string record_text(const RunRecord& record);

// The record `text` holds; `file` names it in messages. Error "<file> line <n>: expected ...,
// found ..." at the first line it cannot take, or naming what is missing.
RunRecord read_record(std::string_view text, const std::string& file);

// The input of that name in the record, or nullptr.
const RecordedInput* recorded_input(const RunRecord& record, std::string_view name);

}  // namespace simdriver
