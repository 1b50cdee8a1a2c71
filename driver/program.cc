// The program's description: its function table, its shared variables and its modules.
#include "driver/program.h"

#include <array>

#include "driver/dataread.h"
#include "driver/simdriver.h"
#include "driver/textread.h"
#include "driver/write_to_file.h"
#include "environment/ld.h"
#include "environment/peturbation.h"
#include "model/jacobian.h"
#include "model/tamzel03_b.h"
#include "outputs/writedata.h"

namespace simdriver {
namespace {

constexpr std::array<LocalFunction, 1> kSimdriverLocals{{{"simdriver/WriteToFile", 2, 0, 101}}};

const std::array<FunctionEntry, 7> kFunctions{{
    {"simdriver", simdriver_entry, 0, 2, 1, kSimdriverLocals},
    {"tamzel03_b", tamzel03_b_entry, 2, 1, 2, {}, tamzel03_b, tamzel03_b_solver_rhs,
     tamzel03_b_accepted_point, &kTamzel03bRequirements, &kTamzel03bJacobian},
    {"peturbation", peturbation_entry, 1, 1, 4, {}},
    {"ld", ld_entry, 1, 1, 4, {}},
    {"writedata", writedata_entry, 3, 1, 1, kWritedataLocals},
    {"textread", textread_entry, kAnyCount, kAnyCount, 1, {}},
    {"dataread", dataread_entry, kAnyCount, kAnyCount, 1, {}},
}};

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

}  // namespace simdriver
