// The entry the batch's command-line tools share: --help and --version, then the work, and
// an error as one line naming the tool.
#pragma once

namespace simdriver::batch {

// Prints `usage` for --help and "<name> <version>" for --version; else returns run(argc,
// argv), or, when it throws, prints "<name>: <message>" on stderr and returns error_status.
int tool_main(int argc, char** argv, const char* name, const char* usage,
              int (*run)(int argc, char** argv), int error_status);

}  // namespace simdriver::batch
