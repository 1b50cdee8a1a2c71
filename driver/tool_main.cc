// The shared entry of the command-line tools, and their one option syntax.
#include "driver/tool_main.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "inputs/text_scan.h"
#include "platform/error.h"

namespace simdriver {

// Frames the work of a command-line tool and reads its arguments. tool_main answers help and
// version requests first, then calls run and turns an exception into one line on stderr and an
// exit status. Inside run, parse_command_line splits the arguments into options and operands, and
// number_option and whole_number_option check the values. Their errors carry status 2, so
// tool_main returns 2 for them whatever error_status is. An Error with status 1 counts as having
// no status of its own: with error_status 3 it ends in 3.
int tool_main(int argc, char** argv, const char* name, const char* usage,
              int (*run)(int argc, char** argv), int error_status) {
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(usage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s %s\n", name, SIMDRIVER_VERSION);
      return 0;
    }
  }
  try {
    return run(argc, argv);
  } catch (const Error& e) {
    // What the work has already printed goes out before the error line.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", name, e.what());
    return e.exit_status() != 1 ? e.exit_status() : error_status;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", name, e.what());
    return error_status;
  }
}

CommandLine parse_command_line(int argc, char** argv, std::span<const OptionSpec> specs,
                               const std::string& tool) {
  const std::string see = " (see " + tool + " --help)";
  CommandLine line;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options_end || arg == "-" || arg.empty() || arg[0] != '-') {
      line.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    const std::size_t eq = arg.find('=');
    // Without "=", eq is npos and the whole argument is the name. The first "=" splits: "--a=b=c"
    // gives "--a" and "b=c".
    const std::string name = arg.substr(0, eq);
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& s : specs)
      if (name == s.name) spec = &s;
    if (spec == nullptr) throw Error("unknown option " + quoted(name) + see, 2);
    if (!spec->takes_value) {
      if (eq != std::string::npos) throw Error(name + " takes no value" + see, 2);
      line.options.emplace_back(name, "");
    } else if (eq != std::string::npos) {
      line.options.emplace_back(name, arg.substr(eq + 1));
    } else {
      if (i + 1 >= argc) throw Error(name + " needs a value" + see, 2);
      // The next argument is taken as it stands, even "--" or one that starts with a dash, and is
      // skipped as an argument of its own.
      line.options.emplace_back(name, argv[++i]);
    }
  }
  return line;
}

void usage_error(const std::string& what, const std::string& tool) {
  throw Error(what + " (see " + tool + " --help)", 2);
}

double number_option(const std::string& option, const std::string& text, bool zero_too,
                     const std::string& tool) {
  double v = 0;
  if (!parse_decimal(text, v) || !(v > 0 || (zero_too && v == 0)))
    usage_error(option + " needs a " + (zero_too ? "number of at least 0" : "positive number") +
                    ", not " + quoted(text),
                tool);
  return v;
}

long whole_number_option(const std::string& option, const std::string& text, long least,
                         const std::string& tool) {
  int v = 0;
  // The value is read as an int, so text beyond the range of int is refused although the result is
  // a long.
  if (parse_integer(text, v) != IntegerText::kValid || v < least)
    usage_error(option + " needs a whole number of at least " + std::to_string(least) + ", not " +
                    quoted(text),
                tool);
  return v;
}

}  // namespace simdriver
