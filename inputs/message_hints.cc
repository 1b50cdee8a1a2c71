// The lines that messages add to say what to fix.
#include "inputs/message_hints.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "environment/environment.h"
#include "inputs/dataread.h"
#include "inputs/text_scan.h"

namespace simdriver {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPerturbedParameter = Environment::kPerturbedParameter;

// A directory as the hint shows it: absolute and without "..", since the search directory
// is found from the program's own path.
std::string shown_directory(const std::string& directory) {
  std::error_code ec;
  fs::path path = directory.empty() ? fs::current_path(ec) : fs::absolute(directory, ec);
  if (ec) path = directory.empty() ? "." : directory;
  std::string shown = path.lexically_normal().string();
  if (shown.size() > 1 && shown.back() == '/') shown.pop_back();
  return escaped(shown);
}

}  // namespace

std::string not_found_hint(const std::string& file, const std::string& run_directory,
                           const std::vector<std::string>& search_directories) {
  std::string hint = "Looked for " + escaped(file) + " in the run directory (" +
                     shown_directory(run_directory) + ")";
  for (const std::string& directory : search_directories) {
    if (directory.empty()) continue;
    std::error_code ec;
    hint += " and in the search directory (" + shown_directory(directory) +
            (fs::is_directory(directory, ec) ? "" : ", which does not exist") + ")";
  }
  return hint + ".";
}

std::string settings_message(const RecordError& error, const TextList& environment,
                             const TextList& parameters) {
  std::string message = error.what();
  // Names are compared as the run compares them: a name with blanks around it is another name.
  if (!error.number_expected || environment.size() < kPerturbedParameter ||
      error.name != environment[kPerturbedParameter - 1])
    return message;
  const std::string name = escaped(error.name);
  message += "\n" + name +
             " (environment value " + std::to_string(kPerturbedParameter) +
             ") is the position of the parameter to perturb, "
             "a whole number from 1 to " +
             std::to_string(parameters.size()) + ", or 0 for none";
  const auto it = std::find(parameters.begin(), parameters.end(), error.found);
  if (!error.found.empty() && it != parameters.end()) {
    const std::string position = std::to_string(it - parameters.begin() + 1);
    message += "; " + simdriver::quoted(error.found) + " is parameter " + position + "; write " +
               name + "=" + position;
  }
  return message;
}

}  // namespace simdriver
