// The program's description: its function table, its shared variables and its modules.
#pragma once

#include <string>

#include "platform/runtime.h"

namespace simdriver {

// The seven functions, by name, with their declared counts and local functions.
std::span<const FunctionEntry> function_table();

// The fifteen shared variables, in byte order of their names.
std::span<const GlobalEntry> global_table();

// The program description with one search directory.
MainInfo main_info(std::string search_directory);

// Where the shipped name files live beside the running program (simdriver and the tools
// installed with it): <dir of the executable>/../share/simdriver/models; "" when the
// executable cannot be found.
std::string installed_search_directory();

}  // namespace simdriver
