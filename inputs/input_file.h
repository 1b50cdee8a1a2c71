// Opening an input file: only a regular file is read, and opening never waits on a FIFO or a
// device that a run directory may hold under an input's name.
#pragma once

#include <cstdio>
#include <string>

namespace simdriver {

// What `path` names when something is there but not a regular file to read ("a directory",
// "a FIFO", "a symbolic link to a missing file", ...); "" when it is a regular file or
// nothing is there.
std::string not_regular_file(const std::string& path);

// Stops the run with "<path>: expected a regular file, found <what>" when something other
// than a regular file is there.
void refuse_if_not_regular(const std::string& path);

// `path` opened for reading ("rb"). Stops the run with "<path>: cannot open: <reason>", or
// with the message of refuse_if_not_regular for anything but a regular file.
std::FILE* open_input_file(const std::string& path);

}  // namespace simdriver
