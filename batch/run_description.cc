// The run's files and light spans, as tables.
#include "batch/run_description.h"

#include <algorithm>
#include <vector>

#include "analysis/analysis.h"
#include "batch/csv.h"
#include "batch/summary.h"
#include "results/result_layout.h"
#include "environment/ld.h"
#include "environment/light_facts.h"
#include "model/output_table.h"

namespace simdriver::batch {
namespace {

// Takes the words from the analysis, so the kind column here reads the same as the one in the
// sections table. The switch has no default, which lets a compiler warn when a new rule is not
// handled.
const char* rule_name(LightRule rule) {
  switch (rule) {
    case LightRule::kCycles: return analysis::section_kind_name(analysis::SectionKind::kCycles);
    case LightRule::kLight: return analysis::section_kind_name(analysis::SectionKind::kLight);
    case LightRule::kDark: return analysis::section_kind_name(analysis::SectionKind::kDark);
    case LightRule::kPulse: return analysis::section_kind_name(analysis::SectionKind::kPulse);
  }
  return "";
}

// Cells go through append_field, which quotes where needed: a description such as "Po mRNA,
// nuclear" holds a comma and would otherwise split in two.
void add_row(std::string& csv, std::initializer_list<std::string_view> cells) {
  bool first = true;
  for (const std::string_view c : cells) {
    if (!first) csv += ',';
    first = false;
    append_field(csv, c);
  }
  csv += '\n';
}

}  // namespace

// Built from the prepared inputs alone. It does not look at the directory, so a listed file need
// not exist yet.
std::string run_files_table(const Run& run) {
  const RunInputs& in = run.inputs();
  std::string csv = "file,kind,name,unit,description\n";
  for (const char* ext : {".sts", ".prm", ".ldt", ".out", ".vals", ".int", ".ops"})
    add_row(csv, {in.modelname + ext, "input", "", "", ""});
  // Required outputs in output order, each once, as the run writes them.
  const std::vector<std::string>& outputs = in.OutputNames.names;
  // One flag per output removes duplicates and restores output order: ops of 3, 1, 3 list outputs
  // 1 and 3. Numbers outside 1 to the count of outputs are ignored.
  std::vector<bool> required(outputs.size(), false);
  for (const double k : in.ops)
    if (k >= 1 && k <= static_cast<double>(outputs.size())) required[static_cast<std::size_t>(k) - 1] = true;
  for (std::size_t k = 1; k <= outputs.size(); ++k) {
    if (!required[k - 1]) continue;
    const std::string& name = outputs[k - 1];
    // Units and descriptions exist for the model's own output numbers only, counted from 1; a
    // later output gets blank cells and the lookups are not called.
    const bool modelled = k <= model::kNumOutputs;
    add_row(csv, {kValuesFile.name(name), "values", name, modelled ? model::output_unit(k) : "",
                  modelled ? model::output_description(k) : ""});
    add_row(csv, {kPeaksFile.name(name), "peaks", name, "", ""});
    add_row(csv, {kTroughsFile.name(name), "troughs", name, "", ""});
  }
  add_row(csv, {kTimeFile, "time", "", "h", "the recorded times"});
  add_row(csv, {kLightFile, "light", "", "light level", "the light level at each recorded time; 0 is dark"});
  for (const std::string& state : selected_states(in)) {
    add_row(csv, {kLightIntegralFile.name(state), "integrated_light", state, "", kLightIntegralFile.holds});
    add_row(csv, {kDarkIntegralFile.name(state), "integrated_dark", state, "", kDarkIntegralFile.holds});
  }
  return csv;
}

std::string schedule_table(const Run& run) {
  const double tmax = run.tmax();
  std::string csv = "start_h,end_h,light_level,dark,section,kind,perturbed\n";
  const Environment environment = run.environment();
  const std::vector<RunSection> sections = run_sections(environment, tmax);
  // Gathers all the times at which light or section can change, then sorts them and drops equal
  // ones; each neighbouring pair left is one row.
  std::vector<double> edges = light_switches(environment, tmax);
  for (const RunSection& s : sections) {
    edges.push_back(s.start);
    edges.push_back(s.end);
  }
  // The run's own ends are added so that a schedule without switches still gives a row.
  edges.push_back(0);
  edges.push_back(tmax);
  std::sort(edges.begin(), edges.end());
  // Sorting first brings equal times together, which unique needs; no row of zero length remains.
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
    // Light and section are looked up at the middle, away from the edges where they change: the
    // pulse from 64 to 65 h is sampled at 64.5.
    const double a = edges[i], b = edges[i + 1], mid = a + (b - a) / 2;
    if (!(a >= 0) || !(b <= tmax)) continue;
    const double level = ld(environment, mid);
    // Finds the first section that ends after the middle, or else stays on the last. With sections
    // ending at 48, 72, 120 and 144 h, a middle of 96 gives index 2, written as 3.
    std::size_t section = 0;
    while (section + 1 < sections.size() && !(mid < sections[section].end)) ++section;
    // Null without sections: the section and kind cells are then blank and perturbed reads no.
    const RunSection* s = sections.empty() ? nullptr : &sections[section];
    csv += number_cell(a) + ',' + number_cell(b) + ',' + number_cell(level) + ',' +
           (level == 0 ? "yes" : "no") + ',' + (s ? std::to_string(section + 1) : "") + ',' +
           (s ? rule_name(s->rule) : "") + ',' + (s && s->perturbed ? "yes" : "no") + '\n';
  }
  return csv;
}

}  // namespace simdriver::batch
