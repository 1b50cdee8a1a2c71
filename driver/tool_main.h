// The entry the command-line tools share (simdriver-batch, simdriver-summary, simdriver-cycle):
// --help (or -h) and --version, one option syntax, then the work, and an error as one line
// naming the tool.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

namespace simdriver {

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

// A mistake on the command line: an Error "<what> (see <tool> --help)" with exit status 2.
[[noreturn]] void usage_error(const std::string& what, const std::string& tool);

// The value of a number option: a positive number, or one of at least 0 with `zero_too`;
// else a usage_error "<option> needs a positive number, not "<text>"" (or "a number of at
// least 0").
double number_option(const std::string& option, const std::string& text, bool zero_too,
                     const std::string& tool);

// The value of a whole-number option of at least `least`; else a usage_error "<option> needs
// a whole number of at least <least>, not "<text>"".
long whole_number_option(const std::string& option, const std::string& text, long least,
                         const std::string& tool);

}  // namespace simdriver
