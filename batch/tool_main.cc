// The shared entry of the batch's command-line tools.
#include "batch/tool_main.h"

#include <cstdio>
#include <cstring>
#include <exception>

namespace simdriver::batch {

// Runs a tool's work behind a shared front that answers --help and --version itself, so that run
// is never entered for those, and turns a std::exception into one line on stderr and an exit
// status.
int tool_main(int argc, char** argv, const char* name, const char* usage,
              int (*run)(int argc, char** argv), int error_status) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(usage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s %s\n", name, SIMDRIVER_VERSION);
    return 0;
  }
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    // Output still buffered on stdout goes out before the message, which keeps the two in order on
    // a shared terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", name, e.what());
    return error_status;
  }
}

}  // namespace simdriver::batch
