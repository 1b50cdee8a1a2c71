// The CSV texts of the engine's results.
#include "cycle/files.h"

#include <charconv>
#include <cmath>

#include "analysis/analysis.h"

namespace simdriver::cycle {
namespace {

// The shortest text that reads back as the same double; blank for NaN, which marks what does
// not apply.
std::string number(double value) {
  // An empty cell is what pandas reads back as a missing value, so callers can pass NaN straight
  // through without testing it first.
  if (std::isnan(value)) return "";
  char buffer[32];
  // Without a precision argument to_chars picks the shortest round-trip form and ignores the
  // locale, so the decimal mark stays a point. The longest double takes 24 characters, so 32 bytes
  // always suffice and r.ec needs no check. The text isn't null-terminated, hence the end pointer
  // below.
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, r.ptr);
}

// A field, quoted when it holds a comma, a quote, a line end or blanks at its ends.
std::string field(const std::string& text) {
  const bool quote = text.find_first_of(",\"\r\n") != std::string::npos ||
                     (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quote) return text;
  std::string out = "\"";
  for (const char c : text) {
    // A quote inside a quoted field is doubled, the usual CSV escape: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Builds one text in call order: "# key = value" lines first, then the header row and data rows.
// Cells are joined as they are given, so a name that could hold a comma must go through field()
// before it reaches row().
class Table {
 public:
  // The value must stay on one line, since only its first line gets the "#" that makes a CSV
  // reader skip it.
  void key(const std::string& key, const std::string& value) {
    text_ += "# " + key + " = " + value + "\n";
  }
  void row(const std::vector<std::string>& cells) {
    for (std::size_t k = 0; k < cells.size(); ++k) {
      if (k > 0) text_ += ',';
      text_ += cells[k];
    }
    text_ += '\n';
  }
  // Moves the text out, so this is the last call on a table; add() relies on it to get each piece
  // without copying.
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

const char* condition_name(const ConditionResult& c) { return c.entrained_condition ? "entrained" : "free"; }

// The free condition comes first and the entrained one follows only if it exists, which fixes the
// row order of the tables that loop over this. The pointers refer into r, so r must outlive the
// returned list.
std::vector<const ConditionResult*> conditions(const CycleResult& r) {
  std::vector<const ConditionResult*> all{&r.free};
  if (r.entrained) all.push_back(&*r.entrained);
  return all;
}

// The lines every file opens with.
void common_keys(Table& t, const CycleResult& result, const CycleProblem& problem,
                 const CycleOptions& options, const CycleNames& names) {
  t.key("program", names.program);
  t.key("run_directory", names.run_directory);
  t.key("model", names.model);
  // The marker is 0-based in the options but printed from 1, so marker 0 reads "state 1". It
  // indexes names.states unchecked and must be below the number of states.
  t.key("marker", names.states[options.marker] + " (state " + std::to_string(options.marker + 1) +
                      "): phase 0 of the free cycle is its highest maximum; psi is that of the entrained orbit");
  t.key("reltol", number(options.tol.rel));
  t.key("abstol", number(options.tol.abs));
  t.key("points", std::to_string(options.points));
  t.key("free", "constant light " + number(problem.free_light) + ", from the run's starting state; " +
                    "the run's parameters without its timed perturbation");
  if (problem.entrainment) {
    const LightDarkCycle& c = *problem.entrainment;
    t.key("entrained", "the run's light/dark cycle: period " + number(c.period) + " h, " +
                           number(c.light_duration) + " h of light at level " + number(c.level) +
                           " from each lights-on");
  } else {
    t.key("entrained", "none: the run has no light/dark cycles");
  }
  // One status line per condition present, so "entrained_status" is missing when the result has no
  // entrained condition.
  for (const ConditionResult* c : conditions(result))
    t.key(std::string(condition_name(*c)) + "_status",
          std::string(status_name(c->status)) + ": " + c->message);
  t.key("phase_h", "hours after the marker's highest maximum (free), after lights-on (entrained)");
  t.key("ct_h",
        "circadian time as the analysis defines it, CT(t) = 24 (t - L) / tau mod 24, L the last "
        "lights-on, tau the free-running period: entrained, 24 phase_h / tau; free, 24 (psi_h + "
        "phase_h) / tau, the marker's maximum at the CT that entrainment gives it; blank without "
        "a free-running limit cycle (tau) or, for free, without a stable entrained orbit (psi)");
}

std::string cycle_table(const CycleResult& result, Table t, const CycleOptions& options,
                        const CycleNames& names) {
  t.key("period_h", "free: the limit cycle's period (steady_state: 2 pi / omega of the Jacobian's "
                    "leading complex pair); entrained: the cycle's");
  t.key("psi_h", "entrained: the marker's highest maximum, hours after lights-on");
  t.key("residual", "the shooting's final residual, max_i |y_i(T) - y_i(0)| / (reltol size_i + "
                    "abstol), size_i the state's largest |y| on the orbit (steady_state: max_i |f_i| / "
                    "(reltol |y_i| + abstol), per hour)");
  t.key("error_estimate_h", "|period_h (free) or psi_h (entrained) solved again at 10 times both "
                            "tolerances - as given|");
  t.key("floquet_k", "the moduli of the multipliers, largest first (steady_state: of exp(lambda period_h) "
                     "for the Jacobian's eigenvalues lambda)");
  t.key("relaxation_cycles", "cycles for a perturbation to shrink by e: -1 / ln |m|, m the leading "
                             "multiplier besides the trivial one (free: floquet_2; entrained: floquet_1; "
                             "steady_state: the damping per cycle of the leading complex pair)");
  // The error is NaN except for a free limit cycle, the one case with a trivial multiplier, so
  // other results get no such line.
  if (!std::isnan(result.free.trivial_multiplier_error)) {
    // The 1e-6 limit only chooses the wording here; the status and the numbers in the table don't
    // depend on it.
    t.key("trivial_multiplier_error",
          number(result.free.trivial_multiplier_error) + " (the free multiplier nearest 1, less 1; " +
              (result.free.trivial_multiplier_error <= 1e-6 ? "within" : "NOT within") + " 1e-6)");
  }
  t.row({"condition", "light_level", "status", "period_h", "marker", "psi_h", "residual",
         "error_estimate_h", "floquet_1", "floquet_2", "floquet_3", "relaxation_cycles"});
  for (const ConditionResult* c : conditions(result)) {
    std::vector<std::string> row{condition_name(*c), number(c->light_level), status_name(c->status),
                                 number(c->period_h), field(names.states[options.marker]),
                                 number(c->psi_h), number(c->residual), number(c->error_estimate_h)};
    // Pads to exactly three cells so that the row matches the header: a model with two multipliers
    // leaves floquet_3 blank. A complex pair fills two columns with the same modulus.
    for (std::size_t k = 0; k < 3; ++k)
      row.push_back(k < c->multipliers.size() ? number(std::abs(c->multipliers[k])) : "");
    row.push_back(number(c->relaxation_cycles));
    t.row(row);
  }
  return t.take();
}

std::string floquet_table(const CycleResult& result, Table t) {
  t.key("real, imag, modulus", "each multiplier, largest modulus first");
  t.key("eigenvalue_real, eigenvalue_imag",
        "steady_state: the Jacobian's eigenvalue lambda whose exp(lambda period_h) is the multiplier");
  t.row({"condition", "k", "real", "imag", "modulus", "eigenvalue_real", "eigenvalue_imag"});
  for (const ConditionResult* c : conditions(result)) {
    // The two lists may differ in length: a periodic orbit has no eigenvalues, a steady state has
    // both. Taking the longer one keeps every entry, with blanks on the side that has run out.
    const std::size_t count = std::max(c->multipliers.size(), c->eigenvalues.size());
    for (std::size_t k = 0; k < count; ++k) {
      const bool m = k < c->multipliers.size(), e = k < c->eigenvalues.size();
      t.row({condition_name(*c), std::to_string(k + 1),
             m ? number(c->multipliers[k].real()) : "", m ? number(c->multipliers[k].imag()) : "",
             m ? number(std::abs(c->multipliers[k])) : "", e ? number(c->eigenvalues[k].real()) : "",
             e ? number(c->eigenvalues[k].imag()) : ""});
    }
  }
  return t.take();
}

std::string orbit_table(const CycleResult& result, Table t, const CycleNames& names) {
  t.key("columns", "the states, then the required outputs (at the light of that phase), along the "
                   "orbit; a steady state has no rows");
  std::vector<std::string> header{"condition", "phase_h", "ct_h"};
  for (const std::string& s : names.states) header.push_back(field(s));
  for (const std::string& o : names.outputs) header.push_back(field(o));
  t.row(header);
  // These are the row widths of the flat arrays as well as the column counts, so the names must
  // match the states and recorded outputs in number and order. With n = 3, state 1 at phase 2 is
  // states[2 * 3 + 1], element 7.
  const std::size_t n = names.states.size(), no = names.outputs.size();
  for (const ConditionResult* c : conditions(result)) {
    // The number of phases drives the loop, so a steady state, whose phase_h is empty, adds
    // nothing while the other condition still gets its rows.
    for (std::size_t k = 0; k < c->phase_h.size(); ++k) {
      std::vector<std::string> row{condition_name(*c), number(c->phase_h[k]),
                                   number(condition_ct(result, *c, c->phase_h[k]))};
      for (std::size_t i = 0; i < n; ++i) row.push_back(number(c->states[k * n + i]));
      for (std::size_t i = 0; i < no; ++i) row.push_back(number(c->outputs[k * no + i]));
      t.row(row);
    }
  }
  return t.take();
}

std::string summary_table(const CycleResult& result, Table t, const CycleNames& names) {
  t.key("min, max, mean", "over one cycle of the orbit, from its interpolating polynomials on at "
                          "least 4096 points a cycle (mean: Simpson's rule between the light's switches)");
  t.key("max_phase_h", "where the maximum lies, refined by a parabola through the points around it");
  t.row({"condition", "name", "kind", "min", "max", "mean", "max_phase_h", "max_ct_h"});
  for (const ConditionResult* c : conditions(result)) {
    // Shared by states and outputs, which differ only in labels and kind. Each label is looked up
    // by the course's index, so labels must be at least as long as courses and in the same order.
    auto rows = [&](const std::vector<Course>& courses, const std::vector<std::string>& labels,
                    const char* kind) {
      for (std::size_t k = 0; k < courses.size(); ++k) {
        const Course& x = courses[k];
        t.row({condition_name(*c), field(labels[k]), kind, number(x.min), number(x.max), number(x.mean),
               number(x.max_phase_h), number(condition_ct(result, *c, x.max_phase_h))});
      }
    };
    rows(c->state_courses, names.states, "state");
    rows(c->output_courses, names.outputs, "output");
  }
  return t.take();
}

std::string iprc_table(const CycleResult& result, Table t, const CycleProblem& problem,
                       const CycleNames& names) {
  t.key("rows", "the free limit cycle's phase response (an entrained orbit returns to its phase, "
                "so it has none); the adjoint Z normalised so that Z . f = 1 along the orbit");
  if (!std::isnan(result.free.zf_error)) t.key("zf_error", number(result.free.zf_error) + " (the largest |Z . f - 1| over the rows)");
  t.key("light", "Z . df/dlight: hours of advance per unit light per hour of it (advances positive)");
  t.key("z_<state>", "Z: hours of advance per unit of the state, added at that phase");
  t.key("p_<parameter>", "Z . df/dp: hours of advance per unit of the parameter per hour of the "
                         "change; over one cycle it integrates to -dtau_dp. Parameters of value 0 are left out");
  std::vector<std::string> header{"condition", "phase_h", "ct_h", "light"};
  for (const std::string& s : names.states) header.push_back(field("z_" + s));
  // The indices of the non-zero parameters, collected while the header is built and reused for
  // every row, so that headings and cells can't get out of step.
  std::vector<std::size_t> parameters;
  for (std::size_t k = 0; k < problem.parameters.size(); ++k)
    if (problem.parameters[k] != 0) {
      parameters.push_back(k);
      header.push_back(field("p_" + names.parameters[k]));
    }
  t.row(header);
  const ConditionResult& c = result.free;
  const std::size_t n = names.states.size(), np = problem.parameters.size();
  // Driven by light_iprc, not phase_h: without sensitivities the orbit still has phases but z and
  // the iPRCs are empty, and the file then ends after its header.
  for (std::size_t k = 0; k < c.light_iprc.size(); ++k) {
    std::vector<std::string> row{"free", number(c.phase_h[k]), number(condition_ct(result, c, c.phase_h[k])),
                                 number(c.light_iprc[k])};
    for (std::size_t i = 0; i < n; ++i) row.push_back(number(c.z[k * n + i]));
    // The stride is the full parameter count, since the array also holds the parameters left out
    // of the table. With values {0.5, 0, 2} the columns are p = 0 and 2, and the last cell of row
    // 4 is element 4 * 3 + 2 = 14.
    for (const std::size_t p : parameters) row.push_back(number(c.parameter_iprc[k * np + p]));
    t.row(row);
  }
  return t.take();
}

std::string sensitivity_table(const CycleResult& result, Table t, const CycleProblem& problem,
                              const CycleNames& names) {
  t.key("rows", "every parameter whose value is not 0; index = its line in the .prm file");
  t.key("dtau_dp", "free limit cycle: -integral over the cycle of Z . df/dp, h per unit of p");
  t.key("dlntau_dlnp", "p / tau dtau_dp");
  t.key("dpsi_dp", "entrained orbit: from its periodic boundary-value problem (one adjoint for "
                   "all parameters), h per unit of p");
  t.key("dpsi_dlnp", "p dpsi_dp, h per unit of ln p");
  t.row({"parameter", "index", "value", "dtau_dp", "dlntau_dlnp", "dpsi_dp", "dpsi_dlnp"});
  const ConditionResult& f = result.free;
  const ConditionResult* e = result.entrained ? &*result.entrained : nullptr;
  for (std::size_t k = 0; k < problem.parameters.size(); ++k) {
    const double p = problem.parameters[k];
    // Skipped after k has advanced, so the index column keeps the parameter's place in the full
    // list and may show gaps.
    if (p == 0) continue;
    // An empty dtau_dp, as for a steady state or a run without sensitivities, becomes NaN and so a
    // blank cell; the row itself stays, because dpsi_dp may still have a value.
    const double dtau = k < f.dtau_dp.size() ? f.dtau_dp[k] : NAN;
    const double dpsi = e != nullptr && k < e->dpsi_dp.size() ? e->dpsi_dp[k] : NAN;
    // The scaled forms need no test of their own because NaN carries through the products. For p =
    // 2, tau = 24 and dtau = 3, dlntau_dlnp is 2 / 24 * 3 = 0.25: a 1% rise in p lengthens the
    // period by about 0.25%.
    t.row({field(names.parameters[k]), std::to_string(k + 1), number(p), number(dtau),
           number(p / f.period_h * dtau), number(dpsi), number(p * dpsi)});
  }
  return t.take();
}

}  // namespace

// Converts a phase of either condition to circadian time, or returns NaN, printed as a blank,
// where none is defined. An unstable free cycle counts as having no tau here, although it does
// have a period.
double condition_ct(const CycleResult& result, const ConditionResult& condition, double phase_h) {
  const ConditionResult& f = result.free;
  if (f.status != Status::kLimitCycle || std::isnan(phase_h)) return NAN;
  const double tau = f.period_h;
  // An entrained phase already counts from lights-on, so lights-on lies at 0.
  if (condition.entrained_condition) return analysis::circadian_time(phase_h, 0, tau);
  // A free phase counts from the marker's maximum and needs psi to tie it to lights-on. An
  // entrained orbit that exists but is unstable doesn't qualify.
  if (!result.entrained || result.entrained->status != Status::kEntrained ||
      std::isnan(result.entrained->psi_h))
    return NAN;
  // The maximum comes psi hours after lights-on, so on the free phase axis lights-on lies at -psi.
  // With psi = 8, tau = 25 and phase_h = 4 the result is 24 * (4 + 8) / 25 = 11.52.
  return analysis::circadian_time(phase_h, -result.entrained->psi_h, tau);
}

// Returns pairs of file name and full text and writes nothing to disk. All six files are returned
// whatever the status; where a result is absent, the table has blanks or no rows.
std::vector<std::pair<std::string, std::string>> cycle_files(const CycleResult& result,
                                                             const CycleProblem& problem,
                                                             const CycleOptions& options,
                                                             const CycleNames& names) {
  Table common;
  common_keys(common, result, problem, options, names);
  // The shared lines are built once and copied into each file, so all of them open with the same
  // description of the run.
  const std::string head = common.take();
  std::vector<std::pair<std::string, std::string>> files;
  auto add = [&](const char* name, auto&& make) {
    Table t;
    t.key("file", std::string(name) + ", written by simdriver-cycle: these lines, then the table "
                  "(pandas.read_csv(path, comment=\"#\"))");
    std::string text = t.take() + head;
    // The table function gets an empty table, so it returns only its own key lines and rows. These
    // go after the file line and the shared head, which keeps every "#" line above the column
    // header.
    Table body;
    text += make(std::move(body));
    files.emplace_back(name, std::move(text));
  };
  add("cycle.csv", [&](Table t) { return cycle_table(result, std::move(t), options, names); });
  add("floquet.csv", [&](Table t) { return floquet_table(result, std::move(t)); });
  add("orbit.csv", [&](Table t) { return orbit_table(result, std::move(t), names); });
  add("orbit_summary.csv", [&](Table t) { return summary_table(result, std::move(t), names); });
  add("iprc.csv", [&](Table t) { return iprc_table(result, std::move(t), problem, names); });
  add("sensitivity.csv", [&](Table t) { return sensitivity_table(result, std::move(t), problem, names); });
  return files;
}

}  // namespace simdriver::cycle
