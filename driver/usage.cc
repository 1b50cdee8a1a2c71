// What simdriver --help prints.
#include "driver/usage.h"

#include <filesystem>

namespace simdriver {
namespace {

namespace fs = std::filesystem;

// <prefix>/share/simdriver/models -> <prefix>, "" when the directory is not of that form.
std::string prefix_of(const std::string& search_directory) {
  // Normalizing works on the text alone, without touching the disk. A trailing slash leaves an
  // empty last component, so such a path gives "".
  const fs::path models = fs::path(search_directory).lexically_normal();
  // Two steps up from /opt/x/share/simdriver/models is /opt/x/share, and its parent /opt/x is the
  // prefix. The name of the directory in between is not compared.
  const fs::path share = models.parent_path().parent_path();
  if (search_directory.empty() || models.filename() != "models" || share.filename() != "share")
    return "";
  return share.parent_path().string();
}

}  // namespace

std::string usage_text(const std::string& search_directory) {
  const std::string found = prefix_of(search_directory);
  // The relative path share/simdriver/models also ends here with an empty prefix, so it too is
  // shown as <prefix>.
  const std::string prefix = found.empty() ? "<prefix>" : found;
  return "usage: simdriver\n"
         "Run in a directory holding the run's input files (tamzel03_b.vals, .int, .ops and,\n"
         "where they differ from the shipped ones, .sts, .prm, .ldt, .out). Writes the result\n"
         "files into that directory. Takes no arguments.\n"
         "\n"
         "The file formats, the warnings and the messages: README.md, sections \"Input files\"\n"
         "and \"Errors and exit status\", installed as\n"
         "  " +
         prefix +
         "/share/doc/simdriver/README.md\n"
         "Examples to copy into a run directory (entrained, pulse, perturbation):\n"
         "  " +
         prefix + "/share/simdriver/examples\n";
}

}  // namespace simdriver
