// The clock engine's columns of a summary.
#include "batch/cycle_cells.h"

#include <charconv>
#include <cmath>
#include <complex>
#include <optional>
#include <string>

#include "batch/csv.h"
#include "cycle/run_problem.h"
#include "platform/error.h"

namespace simdriver::batch {
namespace {

constexpr const char* kDefaultMarker = "MnPo";

// Turns NaN into no value, so that number_cell leaves the cell blank instead of writing "nan".
std::optional<double> value(double v) { return std::isnan(v) ? std::nullopt : std::optional<double>(v); }

std::string g(double v) {
  char buf[32];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general).ptr);
}

}  // namespace

CycleColumns default_cycle_columns(const RunInputs& inputs) {
  try {
    // Called only for the Error it may throw; its result is dropped.
    cycle::typed_model(inputs);
  } catch (const Error& e) {
    throw Error(std::string("--cycle: ") + e.what(), 2);
  }
  CycleColumns c;
  c.marker_name = kDefaultMarker;
  const TextList& states = inputs.States.names;
  std::size_t k = 0;
  while (k < states.size() && states[k] != c.marker_name) ++k;
  // The engine takes the marker by its index in the state list, so a k that ran off the end must
  // be refused before it is stored.
  if (k == states.size())
    throw Error("--cycle: the marker " + c.marker_name + " is not a state of " + inputs.modelname, 2);
  c.engine.marker = k;
  c.engine.sensitivities = false;
  // The orbit is not written; a few points keep its sampling cheap.
  c.engine.points = 24;
  return c;
}

std::vector<std::string> cycle_columns() {
  // cycle_cells writes its commas by hand in this order, so a column added or moved here must
  // change there as well; blank_cycle_cells follows this list by its size.
  return {"cycle_status", "cycle_period_h", "floquet_2", "psi_h", "psi_status", "cycle_message"};
}

std::string cycle_preamble(const CycleColumns& c) {
  // done_runs compares this text exactly with the '#' lines of the summary being resumed. Changing
  // a word or a number format here makes summaries already written impossible to resume, and a
  // line without a leading '#' would be read there as a row.
  return "# cycle columns: simdriver-cycle's engine on each run's parameters (before any perturbation)"
         " and starting state, at relative " + g(c.engine.tol.rel) + ", absolute " + g(c.engine.tol.abs) +
         ", marker " + c.marker_name + ", free-running light " + g(c.free_light) +
         ". cycle_status: limit_cycle (a stable self-sustained rhythm), unstable_cycle, steady_state (no"
         " limit cycle: the rhythm dies out) or failed (why in cycle_message); cycle_period_h: the limit"
         " cycle's period, or 2 pi / omega of the steady state's leading complex pair; floquet_2: the"
         " modulus of the leading multiplier besides the trivial one (steady_state: exp(lambda"
         " cycle_period_h) of the leading eigenvalue); psi_h: the marker's highest maximum on the orbit"
         " entrained by the run's light/dark cycle, hours after lights-on; psi_status: entrained, unstable"
         " or not_entrained (blank without light/dark cycles).\n";
}

// Each cell follows its comma, so six commas are six blank cells.
std::string blank_cycle_cells() { return std::string(cycle_columns().size(), ','); }

std::string cycle_cells(const Run& run, const CycleColumns& c) {
  std::optional<cycle::CycleResult> result;
  std::string why;
  try {
    result = cycle::compute_cycle(cycle::cycle_problem(run, c.free_light), c.engine);
  } catch (const Error& e) {
    // Status 1 means that the engine has no result for this run, which becomes a failed row. Other
    // statuses pass on to run_rows, which then leaves the run out of the summary.
    if (e.exit_status() != 1) throw;
    why = e.what();
  }
  std::string cells;
  if (!result) {
    // Of the five commas after "failed", four open blank cells and the last opens cycle_message.
    cells = ",failed,,,,,";
    append_field(cells, why);
    return cells;
  }
  const cycle::ConditionResult& f = result->free;
  cells = ",";
  cells += cycle::status_name(f.status);
  cells += ',' + number_cell(value(f.period_h));
  // The modulus of a complex multiplier: 0.3 + 0.4i gives 0.5. With fewer than two multipliers the
  // cell is blank.
  cells += ',' + number_cell(f.multipliers.size() > 1 ? value(std::abs(f.multipliers[1])) : std::nullopt);
  // Null when the result has no entrained part; both psi cells are then blank, but their commas
  // still go out to keep the columns in line.
  const cycle::ConditionResult* e = result->entrained ? &*result->entrained : nullptr;
  cells += ',' + number_cell(e ? value(e->psi_h) : std::nullopt);
  cells += ',';
  if (e) cells += cycle::status_name(e->status);
  // Opens cycle_message, which stays empty when there is a result.
  cells += ',';
  return cells;
}

}  // namespace simdriver::batch
