// Warnings about inputs that a run takes as they stand: each names where the input is and
// what it does, and none changes what the run computes or how it ends.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "environment/environment.h"

namespace simdriver {

struct RunInputs;
struct Setting;

struct Warning {
  std::string file;      // as messages name it; empty for settings given besides the files
  std::size_t line = 0;  // 1-based; 0 when the warning is about no one line
  std::string text;
  bool operator==(const Warning&) const = default;
};

// "<file> line <n>: <text>", "<file>: <text>" without a line, the text alone without a file.
std::string warning_line(const Warning& warning);

// Each warning on its own line.
void print_warnings(std::FILE* stream, std::span<const Warning> warnings);

// What reading finds in the .vals settings (`vals_file`, as messages name it): a byte-order
// mark in the first name, names with blanks at their ends, names of no value.
void add_settings_warnings(const RunInputs& in, const std::string& vals_file, bool byte_order_mark,
                           std::vector<Warning>& out);

// Each result file that a later result file of the run replaces, from the required outputs
// and the selected states in the order the files are written.
void add_result_name_warnings(const RunInputs& in, std::vector<Warning>& out);

// What depends on the values: a light pulse or a perturbation whose window never opens
// while its level or factor would change something (Environment::idle_windows), when the
// .vals file or `extra` set one of the window's ends. `environment` is the run's after every
// setting.
std::vector<Warning> value_warnings(const RunInputs& in, std::span<const Setting> extra,
                                    const Environment& environment);

// The known name closest to `typed` that a typo could have come from: ASCII case is ignored,
// then at most one edit (a byte inserted, removed, replaced, or two neighbours swapped) for a
// name of 3 to 5 bytes and two for a longer one; a name of 1 or 2 bytes only matches up to
// case. The first of equally close names wins.
std::optional<std::string> closest_name(std::string_view typed, std::span<const std::string> known);

}  // namespace simdriver
