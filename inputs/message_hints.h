// The lines that messages add to say what to fix, made where the message is known.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime.h"

namespace simdriver {

class RecordError;

// The line after "File not found." for `file`: the run directory (`run_directory`, the
// working directory when empty) and the search directories that were looked in.
std::string not_found_hint(const std::string& file, const std::string& run_directory,
                           const std::vector<std::string>& search_directories);

// The message for a .vals line that does not fit its format: the reader's, and when the
// line sets environment value 12 without a number, a line on what the value is, naming the
// position of a parameter the text names. `environment` and `parameters` are the names read.
std::string settings_message(const RecordError& error, const TextList& environment,
                             const TextList& parameters);

}  // namespace simdriver
