// The delimited-text reader: scanf-like format strings applied record by record.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "state/run_state.h"
#include "platform/runtime.h"

namespace simdriver {

struct DataReadResult {
  // One entry per conversion that is not discarded, in format order: a Column for
  // "%d" and "%f", a TextList for "%c" and a character set.
  std::vector<Value> values;
  // The 1-based line on which each record starts.
  std::vector<std::size_t> record_lines;
};

// Applies `format` to `contents` from start to end, one record per application.
// `display_name` is the file name that error messages give. Supported: "%d", "%f",
// "%c", "%[^chars]", each optionally discarding ("%*d"), and literal characters;
// the two characters backslash and n stand for the line feed.
DataReadResult dataread_contents(std::string_view contents, std::string_view display_name,
                                 std::string_view format);

// Reads the file at `path` whole and parses it; messages name the file as `path`.
DataReadResult dataread(const std::string& path, std::string_view format);

// The first max(nout, 1) results of reading `path`; more than the format gives is an error.
std::vector<Value> dataread(const std::string& path, std::string_view format, int nout);

// Generic entry: ("file", name, format).
void dataread_entry(CallContext& ctx, int nout, std::vector<Value>& out,
                    const std::vector<Value>& in);

// dataread's row of the function table: any counts.
inline constexpr FunctionEntry kDatareadFunction{.name = "dataread", .entry = dataread_entry};

// The whole file as bytes; an Error naming `path` when it cannot be opened or read.
std::string read_file_contents(const std::string& path);

}  // namespace simdriver
