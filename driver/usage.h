// What simdriver --help prints.
#pragma once

#include <string>
#include <string_view>

namespace simdriver {

// The usage text, pointing to the file formats and the examples installed beside the name
// files in `search_directory` (<prefix>/share/simdriver/models); with no search directory
// the places are given as <prefix>/...
std::string usage_text(const std::string& search_directory);

// The line after the count-check message when simdriver is given arguments.
inline constexpr std::string_view kNoArgumentsHint =
    "simdriver takes no arguments; see simdriver --help";

}  // namespace simdriver
