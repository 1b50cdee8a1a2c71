// Locating an input file in the working directory or the search directories, then reading it.
#include "inputs/textread.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "inputs/message_hints.h"
#include "inputs/input_file.h"
#include "platform/error.h"

namespace simdriver {
namespace {

bool is_file(const std::string& path) {
  // A name holding a NUL byte would be cut short by the system call.
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

std::string join(const std::string& directory, const std::string& file) {
  return directory + "/" + file;
}

}  // namespace

std::string locate_input_file(const MainInfo& program, const std::string& file,
                              const std::string& directory) {
  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).string();
  const std::string given = directory.empty() ? file : join(directory, file);
  const bool absolute = !given.empty() && given.front() == '/';
  // An input's name taken by something else in the run directory is a mistake to report,
  // not a reason to read the search directory's file instead.
  refuse_if_not_regular(given);
  const bool found_as_given = is_file(given);                                   // test A
  const bool found_in_cwd = !ec && is_file(absolute ? given : join(cwd, given));  // test B
  if (found_as_given && found_in_cwd) return given;
  if (std::optional<std::string> searched = in_search_directories(program, file)) return *searched;
  if (!is_file(given))
    throw InputError("File not found.\n" + not_found_hint(file, directory, program.search_directories),
                     given);
  return given;
}

std::optional<std::string> in_search_directories(const MainInfo& program, const std::string& file) {
  for (const std::string& directory : program.search_directories) {
    if (directory.empty()) continue;
    const std::string candidate = join(directory, file);
    if (is_file(candidate)) {
      std::error_code ec;
      std::string located = std::filesystem::absolute(candidate, ec).string();
      return ec ? candidate : located;
    }
  }
  return std::nullopt;
}

DataReadResult textread_lines(const MainInfo& program, const std::string& file,
                              std::string_view format, const std::string& directory) {
  return dataread(locate_input_file(program, file, directory), format);
}

std::vector<Value> textread(const MainInfo& program, const std::string& file,
                            std::string_view format, int nout) {
  return dataread(locate_input_file(program, file), format, nout);
}

void textread_entry(CallContext& ctx, int nout, std::vector<Value>& out,
                    const std::vector<Value>& in) {
  if (in.empty())
    throw Error("The function \"textread\" needs at least one argument, the file name.");
  if (in.size() > 2)
    throw Error("The function \"textread\" takes two arguments: a file name and a format.");
  const std::string& file = text_argument(in, 0, "textread", "filename");
  const std::string format = in.size() > 1 ? text_argument(in, 1, "textread", "format") : std::string("%f");
  out = textread(ctx.program, file, format, nout);
}

}  // namespace simdriver
