// A run's summary, from memory or from its directory, as CSV rows.
#include "batch/summary.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <unordered_map>
#include <filesystem>
#include <system_error>
#include <tuple>

#include "batch/csv.h"
#include "batch/recorded_run.h"
#include "driver/tool_main.h"
#include "inputs/dataread.h"
#include "inputs/text_scan.h"
#include "platform/error.h"
#include "results/number_format.h"
#include "results/result_layout.h"

namespace simdriver::batch {
namespace {

// A number as a result file holds it, and read back.
double as_written(double v, bool light) { return light ? value_as_4_8f(v) : value_as_f(v); }

// Positions from 0 of the required outputs, ascending and without duplicates: ops of 3, 1, 3 give
// 0 and 2. The names and the values are both collected through this function, which keeps them in
// step.
std::vector<std::size_t> required_numbers(const RunInputs& inputs) {
  std::vector<bool> required(inputs.OutputNames.names.size(), false);
  // The range is tested on the double before the cast, since converting a value that does not fit
  // is undefined. A NaN fails both comparisons and is skipped.
  for (const double k : inputs.ops)
    if (k >= 1 && k <= static_cast<double>(required.size())) required[static_cast<std::size_t>(k) - 1] = true;
  std::vector<std::size_t> numbers;
  for (std::size_t s = 0; s < required.size(); ++s)
    if (required[s]) numbers.push_back(s);
  return numbers;
}

// A state is selected by a nonzero entry on the diagonal of DOINTEGRATION. Both dimensions bound
// the loop, so a matrix that is not square, or is empty, is not read outside.
std::vector<std::size_t> selected_numbers(const RunInputs& inputs) {
  std::vector<std::size_t> numbers;
  const RowMatrix& m = inputs.DOINTEGRATION;
  for (std::size_t s = 0; s < m.rows() && s < m.cols(); ++s)
    if (m.at(s, s) != 0) numbers.push_back(s);
  return numbers;
}

// One number per line, as the result files write them.
std::vector<double> read_numbers(const std::string& path) {
  const std::string text = read_file_contents(path);
  std::vector<double> numbers;
  // The string ends in a null character, so strtod cannot run past the text. An empty file skips
  // the loop and gives no numbers.
  const char* p = text.c_str();
  const char* end = p + text.size();
  while (p < end) {
    char* stop = nullptr;
    const double v = std::strtod(p, &stop);
    // No progress means that no number starts here; without the stop the loop would never end.
    // Words such as nan and inf do count as numbers for strtod, and first_not_finite deals with
    // those later.
    if (stop == p) throw Error(path + ": not a result file of numbers, one to a line");
    numbers.push_back(v);
    // The separators after a number are skipped here, so a final newline ends the loop instead of
    // being taken for a bad line.
    p = stop;
    while (p < end && (*p == '\n' || *p == '\r' || *p == ' ')) ++p;
  }
  return numbers;
}

// The error_code form does not throw: a path that cannot be examined counts as absent, and so does
// a directory of that name.
bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// The light facts the analysis reads, from the run's environment values.
void set_light(SummaryData& d, const Environment& environment, double tmax) {
  // All three come from one environment and one run length. Both ways of making a SummaryData end
  // here, so the analysis sees the same light facts for results in memory and on disk.
  d.schedule = cycle_schedule(environment, tmax);
  d.switches = light_switches(environment, tmax);
  d.sections = run_sections(environment, tmax);
}

// Translates the environment's rule into the analysis's own enumeration. The return after the
// switch is reached only by a value that is none of the four.
analysis::SectionKind kind_of(LightRule rule) {
  switch (rule) {
    case LightRule::kCycles: return analysis::SectionKind::kCycles;
    case LightRule::kLight: return analysis::SectionKind::kLight;
    case LightRule::kDark: return analysis::SectionKind::kDark;
    case LightRule::kPulse: return analysis::SectionKind::kPulse;
  }
  return analysis::SectionKind::kDark;
}

// "dark 65-168 h", "cycles perturbed 72-120 h": a section in words, without a comma.
std::string section_text(const analysis::Section& s) {
  return std::string(analysis::section_kind_name(s.kind)) + (s.perturbed ? " perturbed " : " ") +
         number_cell(s.start) + "-" + number_cell(s.end) + " h";
}

// Each integral of selected state s belongs to one of the phases the recorded light levels
// split the run into: lists that do not pair are a disagreement between the recording and
// its reading, which no number may hide.
void check_integrals_pair(const SummaryData& d, std::size_t s,
                          const analysis::PhaseDurations& durations) {
  // Only the counts can be compared, as the lists carry no times. They must agree because the
  // integrals are later matched to phases by position alone.
  if (d.light_integrals[s].size() == durations.light.size() &&
      d.dark_integrals[s].size() == durations.dark.size())
    return;
  throw Error(kLightIntegralFile.name(d.states[s]) + " and " + kDarkIntegralFile.name(d.states[s]) +
              " hold " + std::to_string(d.light_integrals[s].size()) + " and " +
              std::to_string(d.dark_integrals[s].size()) +
              " integrals, but the recorded light levels split the run into " +
              std::to_string(durations.light.size()) + " light and " +
              std::to_string(durations.dark.size()) + " dark phases");
}

}  // namespace

// Restates the run's light facts in the analysis's terms. Sections keep their order, so a
// section's index in the analysis is its number in the tables less one.
analysis::Schedule analysis_schedule(const SummaryData& d) {
  analysis::Schedule schedule;
  // Without cycles these two fields keep their defaults.
  if (d.schedule.has_cycles) {
    schedule.cycles_end = d.schedule.cycles_end;
    schedule.lights_on = d.schedule.lights_on;
  }
  schedule.run_end = d.schedule.run_end;
  schedule.switches = d.switches;
  for (const RunSection& s : d.sections)
    schedule.sections.push_back({kind_of(s.rule), s.start, s.end, s.perturbed});
  return schedule;
}

// The text must be a whole number before its value is compared; k is only looked at after
// parse_integer reports it valid. The message gives the analysis's own limit and reason.
int cycles_option(const std::string& text, const std::string& tool) {
  int k = 0;
  if (parse_integer(text, k) != IntegerText::kValid || k < analysis::kLeastCycles)
    usage_error("--cycles needs a whole number of at least " + std::to_string(analysis::kLeastCycles) +
                    " (" + analysis::kLeastCyclesReason + "), not " + simdriver::quoted(text),
                tool);
  return k;
}

// The text that heads a summary, as lines starting with a hash sign. Cycle count, limits and
// tolerances are filled in from the values in use, so the explanation follows when a constant
// changes.
std::string summary_preamble(const RunSettings& settings, const analysis::SummaryOptions& options) {
  const std::string k = std::to_string(options.cycles);
  // The shortest text that reads back, as %g would write it: 0.0001, 1e-06.
  const auto g = [](double v) {
    // The shortest form of a double takes at most 24 characters, so 32 are enough. to_chars writes
    // no null at the end, hence the string is built from the range up to its end pointer.
    char buf[32];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general).ptr);
  };
  // A fraction of 0.5 reads as 50%.
  const auto percent = [&](double fraction) { return g(100 * fraction) + "%"; };
  return "# tolerances: relative " + g(settings.RelTol) + "; absolute " + g(settings.AbsTol) +
         "; steps at most " + g(settings.MaxStep) + " h\n" +
         "# period_h: mean of the last " + k +
         " intervals between main peaks within one section, named in period_section (the run's"
         " last that is no light pulse); period_ld_h: in the last light/dark-cycle section;"
         " period_free_h: in the last of constant light or darkness. Light-driven peaks"
         " (light_driven_peaks) are left out of periods, phases and amplitudes.\n"
         "# amplitude: peak minus trough (twice a cosine's amplitude), over the same cycles;"
         " relative_amplitude: amplitude / the mean over them; damping_per_cycle: the amplitude's"
         " ratio from one cycle to the next, the geometric mean over them.\n"
         "# rhythm (rhythm_ld, rhythm_free: of those periods' sections): rhythmic; damped (amplitude"
         " falling by more than " + percent(analysis::kDampedFraction) +
         " per cycle); arrhythmic (fewer than " + std::to_string(analysis::kLeastPeaks) +
         " main peaks, or a period sd above " + percent(analysis::kArrhythmicSdFraction) +
         " of the period); driven (light/dark cycles whose last main peaks are all light-driven).\n"
         "# last_peak_ct_h: circadian time 24 (t - last_lights_on_h) / period_free_h mod 24;"
         " CT 0 is the subjective dawn.\n";
}

// Returns an empty text when all values are finite, and callers take that as leave to analyse the
// output. Otherwise it names the first offending row, counted from 1, with its time.
std::string first_not_finite(const SummaryData& d, std::size_t k) {
  const std::vector<double>& v = d.values[k];
  for (std::size_t r = 0; r < v.size(); ++r) {
    if (std::isfinite(v[r])) continue;
    std::string at = number_cell(v[r]) + " at row " + std::to_string(r + 1);
    if (r < d.time.size()) at += " (t = " + number_cell(d.time[r]) + " h)";
    return "the values of " + d.outputs[k] + " hold " + at + "; a value that is not a number has no summary";
  }
  return "";
}

// The order here is a contract with append_summary_rows, which writes cells by position: 3 leading
// columns, 11 numbers, 4 texts, 5 numbers, then 2 per state. That is 23 without states and 27 with
// two. A column added here needs its cell at the same place there.
std::vector<std::string> summary_columns(const std::vector<std::string>& states) {
  std::vector<std::string> c = {"output",        "status",       "message",    "peaks",
                                "period_h",      "period_sd_h",  "period_ld_h", "period_free_h",
                                "last_peak_h",   "peak_zt_h",    "amplitude",  "mean",
                                "min",           "max",
                                "period_section", "rhythm", "rhythm_ld", "rhythm_free",
                                "damping_per_cycle", "relative_amplitude", "light_driven_peaks",
                                "last_lights_on_h", "last_peak_ct_h"};
  for (const std::string& s : states) {
    // Light before dark, the order in which the per-hour cells are gathered.
    c.push_back(kLightIntegralFile.name(s) + "_per_h");
    c.push_back(kDarkIntegralFile.name(s) + "_per_h");
  }
  return c;
}

// In output order, not in the order ops lists them.
std::vector<std::string> required_outputs(const RunInputs& inputs) {
  std::vector<std::string> names;
  for (const std::size_t s : required_numbers(inputs)) names.push_back(inputs.OutputNames.names[s]);
  return names;
}

// A selected position that has no state name is left out.
std::vector<std::string> selected_states(const RunInputs& inputs) {
  std::vector<std::string> names;
  for (const std::size_t s : selected_numbers(inputs))
    if (s < inputs.States.names.size()) names.push_back(inputs.States.names[s]);
  return names;
}

// Names the outputs and states but holds no times or values, so users of the result have to look
// at ok first. It is also the starting point of the two functions that fill in a finished run.
SummaryData failed_summary_data(const RunInputs& inputs, const std::string& message) {
  SummaryData d;
  d.outputs = required_outputs(inputs);
  d.states = selected_states(inputs);
  d.ok = false;
  d.message = message;
  return d;
}

// Passes the recorded numbers through the text form of the result files, so that a summary from
// memory sees the same rounded values as one read back from the directory.
SummaryData summary_data(Run& run, bool failed, const std::string& message) {
  const RunInputs& inputs = run.inputs();
  // The message is kept for a run that succeeded too, and appears in the message column of its
  // rows.
  SummaryData d = failed_summary_data(inputs, message);
  d.ok = !failed;
  if (failed) return d;
  const Recording& state = run.recording();
  // NextRow bounds what is read: rows from there on are not part of the recording.
  const std::size_t rows = state.NextRow;
  for (std::size_t r = 0; r < rows; ++r) {
    d.time.push_back(as_written(state.TIMEPOINTS[r], false));
    // Light levels are written in another number format than the rest, which the flag selects.
    d.light.push_back(as_written(state.LDCYCLE[r], true));
  }
  // The same positions in the same order as d.outputs, so values[k] belongs to outputs[k].
  for (const std::size_t k : required_numbers(inputs)) {
    std::vector<double> v(rows);
    for (std::size_t r = 0; r < rows; ++r) v[r] = as_written(state.DATA.at(r, k), false);
    d.values.push_back(std::move(v));
  }
  // Row s of the matrix holds one state's integrals, one column per phase. An empty matrix gives
  // an empty list.
  const auto integrals = [](const ColumnMatrix& m, std::size_t s) {
    std::vector<double> v;
    if (m.empty()) return v;
    for (std::size_t c = 0; c < m.cols(); ++c) v.push_back(as_written(m.at(s, c), false));
    return v;
  };
  for (const std::size_t s : selected_numbers(inputs)) {
    d.light_integrals.push_back(integrals(state.INTEGRATEDL, s));
    d.dark_integrals.push_back(integrals(state.INTEGRATEDD, s));
  }
  set_light(d, run.environment(), run.tmax());
  return d;
}

// The preparation has to come first: it puts the recorded settings and outputs into the run, and
// these decide which files are read and at which time the results should end.
SummaryData summary_data_from_directory(const MainInfo& program, const std::string& directory,
                                        std::vector<std::string>* warnings) {
  Run run(program);
  const RecordedRun made = prepare_as_recorded(run, program, directory);
  // A null pointer means that the caller does not want the warnings.
  if (warnings != nullptr) *warnings = made.warnings();
  return summary_data_from_files(run, directory);
}

// Needs a prepared run, for its inputs, environment and length; the numbers themselves come from
// the files. Files that cannot be matched row by row stop it with an Error, while results that end
// early or do not belong together give data with ok false and a message.
SummaryData summary_data_from_files(Run& run, const std::string& directory) {
  const RunInputs& inputs = run.inputs();
  SummaryData d = failed_summary_data(inputs, "");
  // An empty directory means bare file names; adding the slash to it would point at the root of
  // the file system.
  const std::string dir = directory.empty() ? "" : directory + "/";
  d.time = read_numbers(dir + std::string(kTimeFile));
  d.light = read_numbers(dir + std::string(kLightFile));
  for (const std::string& name : d.outputs) {
    // Rows of a values file have no times of their own and are matched to the time file by
    // position, so the counts must be equal.
    d.values.push_back(read_numbers(dir + kValuesFile.name(name)));
    if (d.values.back().size() != d.time.size())
      throw Error(dir + kValuesFile.name(name) + " has " + std::to_string(d.values.back().size()) +
                  " rows, " + dir + std::string(kTimeFile) + " " + std::to_string(d.time.size()));
  }
  if (d.light.size() != d.time.size())
    throw Error(dir + std::string(kLightFile) + " has " + std::to_string(d.light.size()) + " rows, " +
                dir + std::string(kTimeFile) + " " + std::to_string(d.time.size()));
  // Files of one run agree: an integral file holds one line per phase of its kind that LD closes.
  const analysis::PhaseDurations phases = analysis::phase_durations(d.time, d.light);
  // The first disagreement is set aside rather than thrown, because a run that ended early is the
  // better explanation and is tested first below.
  std::string disagree;
  for (const std::string& s : d.states) {
    const std::string light = dir + kLightIntegralFile.name(s), dark = dir + kDarkIntegralFile.name(s);
    // A missing integral file stands for no integrals, since these files are written only once a
    // phase has closed. It is still compared with the closed phases, so a file that should be
    // there is noticed.
    d.light_integrals.push_back(exists(light) ? read_numbers(light) : std::vector<double>{});
    d.dark_integrals.push_back(exists(dark) ? read_numbers(dark) : std::vector<double>{});
    // The tuples hold pointers to the two lists just added, which stay valid as nothing is
    // appended to the outer vectors inside this loop.
    for (const auto& [file, integrals, closed, kind] :
         {std::tuple(light, &d.light_integrals.back(), phases.light.size(), "light"),
          std::tuple(dark, &d.dark_integrals.back(), phases.dark.size(), "dark")})
      if (integrals->size() != closed && disagree.empty())
        disagree = file + " has " + std::to_string(integrals->size()) + " lines, but " + dir +
                   std::string(kLightFile) + " closes " + std::to_string(closed) + " " + kind +
                   " phases: the result files are not of one run";
  }
  set_light(d, run.environment(), run.tmax());
  // Exact equality works because the run length is put through the same text form as the recorded
  // times. The test for an empty list comes first, as back() needs an element.
  d.ok = !d.time.empty() && d.time.back() == as_written(run.tmax(), false);
  if (!d.ok) {
    std::string end = d.time.empty() ? "no recorded step" : "t = ";
    if (!d.time.empty()) append_f(end, d.time.back());
    d.message = "the results end at " + end + " of " + number_text(run.tmax()) + " hours";
  }
  // An early end keeps its own message; a disagreement is reported only when the times are
  // complete.
  if (d.ok && !disagree.empty()) {
    d.ok = false;
    d.message = disagree;
  }
  return d;
}

// Writes one row per output, with its cells in the order of summary_columns. A failed run still
// gets its rows, with the message and blank cells, so that the table stays rectangular.
void append_summary_rows(std::string& csv, const std::string& prefix, const SummaryData& d,
                         const analysis::SummaryOptions& options,
                         std::span<const std::string> row_ends) {
  // The extra text is added as it stands, so it must bring its own leading comma. Outputs beyond
  // the end of row_ends get none.
  const auto end_row = [&](std::size_t k) {
    if (k < row_ends.size()) csv += row_ends[k];
    csv += '\n';
  };
  const std::size_t columns = summary_columns(d.states).size();
  // Worked out once, since the integrals belong to the run and not to one output; the same cells
  // close each ok row. Light then dark per state, as in the column names.
  std::vector<std::optional<double>> per_hour;
  // A failed run may hold no integrals at all, so the lists must not be indexed.
  if (d.ok) {
    const analysis::PhaseDurations durations = analysis::phase_durations(d.time, d.light);
    for (std::size_t s = 0; s < d.states.size(); ++s) {
      check_integrals_pair(d, s, durations);
      per_hour.push_back(analysis::per_hour(d.light_integrals[s], durations.light));
      per_hour.push_back(analysis::per_hour(d.dark_integrals[s], durations.dark));
    }
  }
  const analysis::Schedule schedule = analysis_schedule(d);
  for (std::size_t k = 0; k < d.outputs.size(); ++k) {
    csv += prefix;
    append_field(csv, d.outputs[k]);
    // A value that is not a number has no peaks, period or mean to state.
    const std::string not_finite = d.ok ? first_not_finite(d, k) : "";
    const bool ok = d.ok && not_finite.empty();
    csv += ok ? ",ok," : ",failed,";
    // When the whole run failed its message goes in each row; when only this output did, the row
    // tells where its values stop being finite.
    append_field(csv, ok || !d.ok ? d.message : not_finite);
    if (!ok) {
      // One comma for each column still to come. Without states there are 23 columns: the first 3
      // are written, and 20 commas leave the other 20 blank.
      csv.append(columns - 3, ',');
      end_row(k);
      continue;
    }
    const analysis::Summary s = analysis::summarize(d.time, d.values[k], schedule, options);
    // The list follows the column names from peaks to max. A value the analysis could not give is
    // an empty optional, and its cell still takes its comma.
    for (const std::optional<double> v :
         {std::optional<double>(static_cast<double>(s.peaks)), s.period_h, s.period_sd_h,
          s.period_ld_h, s.period_free_h, s.last_peak_h, s.peak_zt_h, s.amplitude, s.mean, s.min,
          s.max}) {
      csv += ',';
      csv += number_cell(v);
    }
    // The summary refers to a section by its index; without one, for instance no section in free
    // run, the cell is blank.
    const auto rhythm = [&](const std::optional<std::size_t>& section) {
      return section ? std::string(analysis::rhythm_name(s.sections[*section].rhythm)) : "";
    };
    // These cells are added without quoting, which is why section_text writes no comma.
    for (const std::string& cell :
         {s.period_section ? section_text(s.sections[*s.period_section].section) : "",
          rhythm(s.period_section), rhythm(s.ld_section), rhythm(s.free_section)}) {
      csv += ',';
      csv += cell;
    }
    // The columns from damping_per_cycle to last_peak_ct_h, in that order.
    for (const std::optional<double> v :
         {s.damping_per_cycle, s.relative_amplitude,
          std::optional<double>(static_cast<double>(s.light_driven_peaks)), s.last_lights_on_h,
          s.last_peak_ct_h}) {
      csv += ',';
      csv += number_cell(v);
    }
    for (const std::optional<double> v : per_hour) {
      csv += ',';
      csv += number_cell(v);
    }
    end_row(k);
  }
}

}  // namespace simdriver::batch

namespace simdriver::batch {
namespace {

// The main turns of output k under the run's schedule, with its summary.
struct OutputTurns {
  // The same turns the summary below was computed from, so tables that use both cannot contradict
  // each other.
  std::vector<analysis::Turn> turns;
  analysis::Summary summary;
};

// Finds the turns once and hands them to the summary instead of letting it search again. The row
// count of values[k] has to equal that of the times.
OutputTurns output_turns(const SummaryData& d, std::size_t k,
                         const analysis::SummaryOptions& options) {
  const analysis::Schedule schedule = analysis_schedule(d);
  OutputTurns o;
  o.turns = analysis::scheduled_turns(d.time, d.values[k], schedule, options.fraction);
  o.summary = analysis::summarize_turns(d.time, d.values[k], schedule, o.turns, options);
  return o;
}

// The refined times of the clock's main peaks, light-driven ones left out.
std::vector<double> peak_times(const std::vector<analysis::Turn>& turns) {
  // Peaks driven by light answer the light and not the clock, so they would distort a phase shift.
  std::vector<double> times;
  for (const analysis::Turn& t : turns)
    if (t.kind == analysis::TurnKind::kPeak && !t.light_driven) times.push_back(t.time);
  return times;
}

// The 1-based number of the section holding `time`, as analysis::summarize places turns.
std::optional<double> section_number(const analysis::Summary& s, double time) {
  // A section holds its start but not its end, except the last, which holds both. With sections
  // 0-64, 64-65 and 65-168 h, a turn at 64 is in section 2 and one at 168 in section 3. A time in
  // none of them gives an empty value.
  for (std::size_t i = 0; i < s.sections.size(); ++i) {
    const analysis::Section& sec = s.sections[i].section;
    const bool last = i + 1 == s.sections.size();
    if (time >= sec.start && (time < sec.end || (last && time <= sec.end)))
      return static_cast<double>(i + 1);
  }
  return {};
}

}  // namespace

// One row per main peak or trough, grouped by output. A failed run gives the header alone, so a
// reader still finds a well-formed table.
std::string peaks_table(const SummaryData& d, const analysis::SummaryOptions& options) {
  std::string csv = "output,kind,row_time_h,time_h,value,zt_h,ct_h,role,section\n";
  if (!d.ok) return csv;
  const CycleSchedule& c = d.schedule;
  for (std::size_t k = 0; k < d.outputs.size(); ++k) {
    if (!first_not_finite(d, k).empty()) continue;  // failed in the summary: no turns to list
    const OutputTurns o = output_turns(d, k, options);
    // The period in constant conditions, used to scale circadian time; without it ct_h stays
    // blank.
    const std::optional<double> tau = o.summary.period_free_h;
    for (const analysis::Turn& turn : o.turns) {
      // At most one of the two is set: time since lights-on while the cycles last, circadian time
      // after they end. Without cycles both stay blank.
      std::optional<double> zt, ct;
      if (turn.light_driven) {
        // The light's response is no phase of the clock.
      } else if (c.has_cycles && turn.time < c.cycles_end) {
        // Finds the first lights-on after the turn and steps back one. With lights on at 0, 24 and
        // 48 h, a turn at 30 h gives 30 - 24 = 6. A turn before the first lights-on has no such
        // time.
        const auto after = std::upper_bound(c.lights_on.begin(), c.lights_on.end(), turn.time);
        if (after != c.lights_on.begin()) zt = turn.time - *(after - 1);
      } else if (c.has_cycles && tau) {
        // Counted from the last lights-on and scaled to a 24-hour day: with that at 24 h and a
        // period of 27 h, a turn at 60 h is at 24 times 36 / 27 = 32, which is CT 8.
        ct = analysis::circadian_time(turn.time, c.lights_on.back(), *tau);
      }
      append_field(csv, d.outputs[k]);
      csv += turn.kind == analysis::TurnKind::kPeak ? ",peak," : ",trough,";
      // Each cell brings the comma after it, because the text before this loop already ends in
      // one; the section number is last and has none.
      for (const std::optional<double> v : {std::optional<double>(turn.row_time),
                                            std::optional<double>(turn.time),
                                            std::optional<double>(turn.value), zt, ct}) {
        csv += number_cell(v);
        csv += ',';
      }
      csv += turn.light_driven ? "light-driven," : "clock,";
      csv += number_cell(section_number(o.summary, turn.time));
      csv += '\n';
    }
  }
  return csv;
}

// One row per output and section, so a section without peaks is stated too. A failed run gives the
// header alone.
std::string sections_table(const SummaryData& d, const analysis::SummaryOptions& options) {
  std::string csv =
      "output,section,kind,start_h,end_h,perturbed,peaks,light_driven_peaks,period_h,"
      "period_sd_h,amplitude,relative_amplitude,damping_per_cycle,rhythm,reason\n";
  if (!d.ok) return csv;
  for (std::size_t k = 0; k < d.outputs.size(); ++k) {
    if (!first_not_finite(d, k).empty()) continue;  // failed in the summary: no sections to state
    const OutputTurns o = output_turns(d, k, options);
    for (std::size_t i = 0; i < o.summary.sections.size(); ++i) {
      const analysis::SectionSummary& s = o.summary.sections[i];
      append_field(csv, d.outputs[k]);
      // Numbered from 1, as in the section column of the peaks table.
      csv += ',' + std::to_string(i + 1) + ',' + analysis::section_kind_name(s.section.kind) + ',';
      csv += number_cell(s.section.start) + ',' + number_cell(s.section.end) + ',';
      csv += s.section.perturbed ? "yes" : "no";
      for (const std::optional<double> v :
           {std::optional<double>(static_cast<double>(s.peaks)),
            std::optional<double>(static_cast<double>(s.light_driven_peaks)), s.period_h,
            s.period_sd_h, s.amplitude, s.relative_amplitude, s.damping_per_cycle}) {
        csv += ',';
        csv += number_cell(v);
      }
      csv += ',';
      csv += analysis::rhythm_name(s.rhythm);
      csv += ',';
      // The reason is free text and may need quoting, unlike the fixed words before it.
      append_field(csv, s.reason);
      csv += '\n';
    }
  }
  return csv;
}

// One row per state and closed phase; a phase still open when the recording ends is not listed.
// The integrals carry no times, so they are matched to the phases by their order.
std::string phases_table(const SummaryData& d) {
  std::string csv = "state,kind,index,start_h,end_h,duration_h,integral,per_hour\n";
  if (!d.ok) return csv;
  const std::vector<analysis::Phase> phases = analysis::closed_phases(d.time, d.light);
  const analysis::PhaseDurations durations = analysis::phase_durations(d.time, d.light);
  for (std::size_t s = 0; s < d.states.size(); ++s) {
    // Stops with an Error before a row is written for the state if the counts differ, as the
    // pairing below would then give wrong numbers.
    check_integrals_pair(d, s, durations);
    // Light and dark phases are counted apart, since their integrals are in separate lists: light,
    // dark, light become light 1, dark 1, light 2.
    std::size_t light = 0, dark = 0;
    for (const analysis::Phase& p : phases) {
      const std::vector<double>& integrals = p.light ? d.light_integrals[s] : d.dark_integrals[s];
      const std::size_t index = p.light ? light++ : dark++;
      std::optional<double> integral, per_hour;
      if (index < integrals.size()) {
        integral = integrals[index];
        // The mean rate over the phase: an integral of 6 over 12 h gives 0.5.
        per_hour = integrals[index] / p.duration;
      }
      append_field(csv, d.states[s]);
      csv += p.light ? ",light," : ",dark,";
      csv += std::to_string(index + 1) + "," + number_cell(p.start) + "," + number_cell(p.end) +
             "," + number_cell(p.duration) + "," + number_cell(integral) + "," +
             number_cell(per_hour) + "\n";
    }
  }
  return csv;
}

// Compares the clock's peaks in a run with those of a control run, output by output. If either run
// failed there is nothing to compare, and the header stands alone.
std::string shifts_table(const SummaryData& d, const SummaryData& control, double from,
                         const analysis::SummaryOptions& options) {
  std::string csv = "output,cycle,control_peak_h,peak_h,shift_h\n";
  if (!d.ok || !control.ok) return csv;
  for (std::size_t k = 0; k < d.outputs.size(); ++k) {
    // Outputs are matched by name, since the two runs may require different ones. One that the
    // control lacks is skipped.
    std::size_t c = 0;
    while (c < control.outputs.size() && control.outputs[c] != d.outputs[k]) ++c;
    if (c == control.outputs.size()) continue;
    const OutputTurns mine = output_turns(d, k, options);
    const OutputTurns theirs = output_turns(control, c, options);
    // The control gives the period, so that the run's own change does not alter the measure. Its
    // period in constant conditions is preferred, then its main period; with neither, the output
    // has no rows.
    const std::optional<double> tau =
        theirs.summary.period_free_h ? theirs.summary.period_free_h : theirs.summary.period_h;
    if (!tau) continue;
    // The control's peaks go first and the run's second; light-driven ones are missing from both.
    const std::vector<analysis::Shift> shifts =
        analysis::phase_shifts(peak_times(theirs.turns), peak_times(mine.turns), from, *tau);
    for (std::size_t i = 0; i < shifts.size(); ++i) {
      append_field(csv, d.outputs[k]);
      // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a chain of operator+.
      for (const std::string& cell : {std::to_string(i + 1), number_cell(shifts[i].control_peak),
                                      number_cell(shifts[i].peak), number_cell(shifts[i].shift)}) {
        csv += ',';
        csv += cell;
      }
      csv += '\n';
    }
  }
  return csv;
}

// Describes a prepared run as lines of the form key = value. Keys such as pulse and perturbation
// say none when the run has no such part, while constant_light and darkness_from_h are then left
// out.
std::string settings_text(const Run& run) {
  const RunInputs& in = run.inputs();
  const RunSettings& settings = run.settings();
  const Environment e = run.environment();
  const auto n = [](double v) { return number_cell(v); };
  std::string text;
  const auto line = [&](const std::string& key, const std::string& value) {
    text += key + " = " + value + "\n";
  };
  line("run_length_h", n(run.tmax()));
  line("tolerances", "relative " + n(settings.RelTol) + ", absolute " + n(settings.AbsTol) +
                         ", steps at most " + n(settings.MaxStep) + " h");
  const CycleSchedule c = cycle_schedule(e, run.tmax());
  if (c.has_cycles) {
    // The dark part is what the light leaves of the cycle: a period of 24 h with 12 h of light
    // reads 12 h light : 12 h dark.
    line("light_dark_cycles", n(e.light_duration()) + " h light : " +
                                  n(e.cycle_period() - e.light_duration()) + " h dark at level " +
                                  n(e.light_level()) + ", lights on at " + n(c.lights_on.front()) +
                                  " h and every " + n(e.cycle_period()) + " h, until " +
                                  n(c.cycles_end) + " h");
    // The same cycles as numbers, for a reader that marks or counts the lights-on.
    std::string on;
    // Separated by spaces, with none at either end.
    for (const double t : c.lights_on) {
      if (!on.empty()) on += ' ';
      on += n(t);
    }
    line("lights_on_h", on);
    line("cycles_end_h", n(c.cycles_end));
  } else {
    line("light_dark_cycles", "none");
    line("lights_on_h", "none");
  }
  // Where lasting darkness begins, which also ends a stretch of constant light. It may lie outside
  // the run, hence the limits in the lines that print it.
  const double dark_from = e.darkness_start();
  // Stated only if it has a length and begins before the run ends; its end is cut to the run
  // length.
  if (e.constant_light_length() > 0 && e.switch_time() < run.tmax())
    line("constant_light", "level " + n(e.constant_light_factor() * e.light_level()) + " from " +
                               n(e.switch_time()) + " to " + n(std::min(dark_from, run.tmax())) +
                               " h");
  // A start before 0 is shown as 0, because the run begins there.
  if (dark_from < run.tmax()) line("darkness_from_h", n(std::max(dark_from, 0.0)));
  // A window whose end comes before its start is empty, so a pulse from 65 to 64 h reads none, as
  // does one that starts at or after the end of the run.
  const Window pulse = e.pulse();
  if (!pulse.empty() && pulse.start < run.tmax()) {
    line("pulse", "level " + n(e.pulse_level()) + " from " + n(pulse.start) + " to " +
                      n(pulse.end) + " h");
  } else {
    line("pulse", "none");
  }
  // A prepared run has the perturbed parameter; the window and the factor may be missing.
  const double which = e.perturbed_parameter();
  // Has to be tested before the window and factor are read: the condition below stops at the first
  // part that is false.
  const bool perturbation_set = e.size() >= Environment::kPerturbationValues;
  if (which != 0 && perturbation_set && !e.perturbation_window().empty()) {
    const Window window = e.perturbation_window();
    // The parameter is a number from 1, so 3 names the third parameter. A number out of range or
    // not whole, such as 2.5, is shown as it is.
    std::string name = "parameter " + n(which);
    if (which >= 1 && which <= static_cast<double>(in.Parameters.names.size()) &&
        std::floor(which) == which)
      name = in.Parameters.names[static_cast<std::size_t>(which) - 1];
    line("perturbation", name + " times " + n(e.perturbation_factor()) + " from " +
                             n(window.start) + " to " + n(window.end) + " h");
  } else {
    line("perturbation", "none");
  }
  // Each name the settings set, once, with the value its last line gives.
  std::vector<std::string> order;
  std::unordered_map<std::string, double> last;
  for (std::size_t j = 0; j < in.Names.size(); ++j) {
    const RunInputs::Positions* at = in.positions_of(in.Names[j]);
    // A name that has no position in the inputs sets nothing and is not listed.
    if (at == nullptr) continue;
    // Must come before the value is stored, since a missing entry marks the first appearance.
    // Lines a = 1, b = 2, a = 3 give set a = 3, then set b = 2.
    if (last.find(in.Names[j]) == last.end()) order.push_back(in.Names[j]);
    last[in.Names[j]] = in.Values[j];
  }
  for (const std::string& name : order) line("set " + name, n(last[name]));
  return text;
}

}  // namespace simdriver::batch
