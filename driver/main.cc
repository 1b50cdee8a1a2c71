// Process entry: hands the program's description to the start routine.
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/program.h"
#include "driver/usage.h"
#include "driver/run.h"
#include "platform/runtime.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(simdriver::usage_text(simdriver::installed_search_directory()).c_str(), stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("simdriver " SIMDRIVER_VERSION);
    return 0;
  }
  // The OUTPUT display writes a line per model evaluation: buffer it fully even on a
  // terminal (the start routine flushes it before any message).
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  const simdriver::MainInfo program = simdriver::main_info(simdriver::installed_search_directory());
  simdriver::Run run(program);
  const simdriver::FunctionEntry& entry = simdriver::function_table()[0];
  return simdriver::start_routine(argc, argv, entry, run, program);
}
