// The table reader: locates an input file by name and reads it with dataread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "driver/dataread.h"
#include "platform/runtime.h"

namespace simdriver {

// The path to read for `file`: the name as given when it names a file relative to the
// working directory, else the file of that name in the first search directory holding
// one. Error "File not found." when neither exists.
std::string locate_input_file(const MainInfo& program, const std::string& file);

// Locates `file` and reads it with `format`, giving each record's line too; messages
// name the located path.
DataReadResult textread_lines(const MainInfo& program, const std::string& file,
                              std::string_view format);

// The first max(nout, 1) results of the read, as dataread gives them.
std::vector<Value> textread(const MainInfo& program, const std::string& file,
                            std::string_view format, int nout);

// Generic entry: (filename[, format]); the format defaults to "%f".
void textread_entry(CallContext& ctx, int nout, std::vector<Value>& out,
                    const std::vector<Value>& in);

}  // namespace simdriver
