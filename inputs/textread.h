// The table reader: locates an input file by name and reads it with dataread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inputs/dataread.h"
#include "platform/runtime.h"

namespace simdriver {

// The path to read for `file`: the name as given (within `directory` when one is given,
// else the working directory) when it names a file there, else the file of that name in
// the first search directory holding one. Error "File not found." when neither exists, with
// a second line naming the places looked in.
std::string locate_input_file(const MainInfo& program, const std::string& file,
                              const std::string& directory = "");

// The file of that name in the first search directory holding one (an absolute path), if any.
std::optional<std::string> in_search_directories(const MainInfo& program, const std::string& file);

// Locates `file` and reads it with `format`, giving each record's line too; messages
// name the located path.
DataReadResult textread_lines(const MainInfo& program, const std::string& file,
                              std::string_view format, const std::string& directory = "");

// The first max(nout, 1) results of the read, as dataread gives them.
std::vector<Value> textread(const MainInfo& program, const std::string& file,
                            std::string_view format, int nout);

// Generic entry: (filename[, format]); the format defaults to "%f".
void textread_entry(CallContext& ctx, int nout, std::vector<Value>& out,
                    const std::vector<Value>& in);

// textread's row of the function table: any counts.
inline constexpr FunctionEntry kTextreadFunction{.name = "textread", .entry = textread_entry};

}  // namespace simdriver
