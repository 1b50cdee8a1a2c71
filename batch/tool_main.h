// The entry the batch's command-line tools share: --help (or -h) and --version, one option
// syntax, then the work, and an error as one line naming the tool.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

namespace simdriver::batch {

// Prints `usage` for --help or -h and "<name> <version>" for --version, wherever they stand
// before "--"; else returns run(argc, argv), or, when it throws, prints "<name>: <message>"
// on stderr and returns error_status (the Error's own status when it has one).
int tool_main(int argc, char** argv, const char* name, const char* usage,
              int (*run)(int argc, char** argv), int error_status);

// An option a tool takes: "--name VALUE" or "--name=VALUE" when it takes a value, "--name"
// alone when not.
struct OptionSpec {
  const char* name;
  bool takes_value;
};

struct CommandLine {
  std::vector<std::pair<std::string, std::string>> options;  // (name, value), in order
  std::vector<std::string> operands;
};

// The command line as every tool reads it: the options of `specs` (spelt out in full; "--"
// ends them, and "-" is an operand), then the operands. Throws Error "unknown option ...",
// "--x needs a value", "--x takes no value", each with "(see <tool> --help)" and exit status 2.
CommandLine parse_command_line(int argc, char** argv, std::span<const OptionSpec> specs,
                               const std::string& tool);

// The value of --cycles K, as every tool takes it: a whole number of at least
// analysis::kLeastCycles, else an Error with the reason, "(see <tool> --help)" and status 2.
int cycles_option(const std::string& text, const std::string& tool);

}  // namespace simdriver::batch
