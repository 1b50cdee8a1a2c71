// The program's description: its function table, its shared variables and its modules.
#include "driver/program.h"

#include <unistd.h>

#include <array>
#include <climits>

#include "inputs/dataread.h"
#include "driver/simdriver.h"
#include "inputs/textread.h"
#include "results/write_to_file.h"
#include "environment/ld.h"
#include "environment/peturbation.h"
#include "model/tamzel03_b.h"
#include "outputs/writedata.h"

namespace simdriver {
namespace {

// The program's functions, in this order; each module declares its own row.
const std::array<FunctionEntry, 7> kFunctions{kSimdriverFunction, kTamzel03bFunction,
                                              kPeturbationFunction, kLdFunction,
                                              kWritedataFunction, kTextreadFunction,
                                              kDatareadFunction};

constexpr std::array<GlobalEntry, 15> kGlobals{{
    {"DATA"}, {"DATAPEAKS"}, {"DATATROUGHS"}, {"DOINTEGRATION"}, {"ENVVALUES"},
    {"FORCE"}, {"INTEGRATEDD"}, {"INTEGRATEDL"}, {"LDCYCLE"}, {"NextRow"},
    {"OPREQUIRED"}, {"OUTPUT"}, {"PARAMVALUES"}, {"TIMEPOINTS"}, {"modelname"},
}};

// Every module's constants are constexpr or built by constructors, so the start and
// stop functions have nothing left to do; the table keeps their order.
void nothing() {}
constexpr std::array<InitTerm, 8> kInitTerm{{
    {nothing, nothing}, {nothing, nothing}, {nothing, nothing}, {nothing, nothing},
    {nothing, nothing}, {nothing, nothing}, {nothing, nothing}, {nothing, nothing},
}};

}  // namespace

std::span<const FunctionEntry> function_table() { return kFunctions; }
std::span<const GlobalEntry> global_table() { return kGlobals; }

MainInfo main_info(std::string search_directory) {
  MainInfo info;
  info.functions = kFunctions;
  info.globals = kGlobals;
  info.search_directories.push_back(std::move(search_directory));
  info.init_term = kInitTerm;
  return info;
}

std::string installed_search_directory() {
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  std::string path(exe, static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  const std::string bindir = slash == std::string::npos ? "." : path.substr(0, slash);
  return bindir + "/../share/simdriver/models";
}

}  // namespace simdriver
