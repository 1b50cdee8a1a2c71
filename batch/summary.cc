// A run's summary, from memory or from its directory, as CSV rows.
#include "batch/summary.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_map>
#include <filesystem>
#include <system_error>

#include "batch/csv.h"
#include "inputs/dataread.h"
#include "results/number_format.h"
#include "results/result_layout.h"
#include "platform/error.h"

namespace simdriver::batch {
namespace {

// A number as a result file holds it, and read back.
double as_written(double v, bool light) {
  std::string text;
  if (light) {
    append_4_8f(text, v);
  } else {
    append_f(text, v);
  }
  return std::strtod(text.c_str(), nullptr);
}

std::vector<std::size_t> required_numbers(const RunInputs& inputs) {
  std::vector<bool> required(inputs.OutputNames.names.size(), false);
  for (const double k : inputs.ops)
    if (k >= 1 && k <= static_cast<double>(required.size())) required[static_cast<std::size_t>(k) - 1] = true;
  std::vector<std::size_t> numbers;
  for (std::size_t s = 0; s < required.size(); ++s)
    if (required[s]) numbers.push_back(s);
  return numbers;
}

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
  const char* p = text.c_str();
  const char* end = p + text.size();
  while (p < end) {
    char* stop = nullptr;
    const double v = std::strtod(p, &stop);
    if (stop == p) throw Error(path + ": not a result file of numbers, one to a line");
    numbers.push_back(v);
    p = stop;
    while (p < end && (*p == '\n' || *p == '\r' || *p == ' ')) ++p;
  }
  return numbers;
}

bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// Each integral of selected state s belongs to one of the phases the recorded light levels
// split the run into: lists that do not pair are a disagreement between the recording and
// its reading, which no number may hide.
void check_integrals_pair(const SummaryData& d, std::size_t s,
                          const analysis::PhaseDurations& durations) {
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

std::vector<std::string> summary_columns(const std::vector<std::string>& states) {
  std::vector<std::string> c = {"output",        "status",       "message",    "peaks",
                                "period_h",      "period_sd_h",  "period_ld_h", "period_free_h",
                                "last_peak_h",   "peak_zt_h",    "amplitude",  "mean",
                                "min",           "max"};
  for (const std::string& s : states) {
    c.push_back(kLightIntegralFile.name(s) + "_per_h");
    c.push_back(kDarkIntegralFile.name(s) + "_per_h");
  }
  return c;
}

std::vector<std::string> required_outputs(const RunInputs& inputs) {
  std::vector<std::string> names;
  for (const std::size_t s : required_numbers(inputs)) names.push_back(inputs.OutputNames.names[s]);
  return names;
}

std::vector<std::string> selected_states(const RunInputs& inputs) {
  std::vector<std::string> names;
  for (const std::size_t s : selected_numbers(inputs))
    if (s < inputs.States.names.size()) names.push_back(inputs.States.names[s]);
  return names;
}

SummaryData failed_summary_data(const RunInputs& inputs, const std::string& message) {
  SummaryData d;
  d.outputs = required_outputs(inputs);
  d.states = selected_states(inputs);
  d.ok = false;
  d.message = message;
  return d;
}

SummaryData summary_data(Run& run, bool failed, const std::string& message) {
  const RunInputs& inputs = run.inputs();
  SummaryData d = failed_summary_data(inputs, message);
  d.ok = !failed;
  if (failed) return d;
  const Recording& state = run.recording();
  const std::size_t rows = state.NextRow;
  for (std::size_t r = 0; r < rows; ++r) {
    d.time.push_back(as_written(state.TIMEPOINTS[r], false));
    d.light.push_back(as_written(state.LDCYCLE[r], true));
  }
  for (const std::size_t k : required_numbers(inputs)) {
    std::vector<double> v(rows);
    for (std::size_t r = 0; r < rows; ++r) v[r] = as_written(state.DATA.at(r, k), false);
    d.values.push_back(std::move(v));
  }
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
  d.schedule = cycle_schedule(run.environment(), run.tmax());
  return d;
}

SummaryData summary_data_from_directory(const MainInfo& program, const std::string& directory) {
  Run run(program);
  run.prepare(read_run_inputs(program, directory));
  return summary_data_from_files(run, directory);
}

SummaryData summary_data_from_files(Run& run, const std::string& directory) {
  const RunInputs& inputs = run.inputs();
  SummaryData d = failed_summary_data(inputs, "");
  const std::string dir = directory.empty() ? "" : directory + "/";
  d.time = read_numbers(dir + std::string(kTimeFile));
  d.light = read_numbers(dir + std::string(kLightFile));
  for (const std::string& name : d.outputs) {
    d.values.push_back(read_numbers(dir + kValuesFile.name(name)));
    if (d.values.back().size() != d.time.size())
      throw Error(dir + kValuesFile.name(name) + " has " + std::to_string(d.values.back().size()) +
                  " rows, " + dir + std::string(kTimeFile) + " " + std::to_string(d.time.size()));
  }
  for (const std::string& s : d.states) {
    const std::string light = dir + kLightIntegralFile.name(s), dark = dir + kDarkIntegralFile.name(s);
    d.light_integrals.push_back(exists(light) ? read_numbers(light) : std::vector<double>{});
    d.dark_integrals.push_back(exists(dark) ? read_numbers(dark) : std::vector<double>{});
  }
  d.schedule = cycle_schedule(run.environment(), run.tmax());
  d.ok = !d.time.empty() && d.time.back() == as_written(run.tmax(), false);
  if (!d.ok) {
    std::string end = d.time.empty() ? "no recorded step" : "t = ";
    if (!d.time.empty()) append_f(end, d.time.back());
    d.message = "the results end at " + end + " of " + number_text(run.tmax()) + " hours";
  }
  return d;
}

void append_summary_rows(std::string& csv, const std::string& prefix, const SummaryData& d,
                         const analysis::SummaryOptions& options) {
  const std::size_t columns = summary_columns(d.states).size();
  std::vector<std::optional<double>> per_hour;
  if (d.ok) {
    const analysis::PhaseDurations durations = analysis::phase_durations(d.time, d.light);
    for (std::size_t s = 0; s < d.states.size(); ++s) {
      check_integrals_pair(d, s, durations);
      per_hour.push_back(analysis::per_hour(d.light_integrals[s], durations.light));
      per_hour.push_back(analysis::per_hour(d.dark_integrals[s], durations.dark));
    }
  }
  analysis::Schedule schedule;
  if (d.schedule.has_cycles) {
    schedule.cycles_end = d.schedule.cycles_end;
    schedule.lights_on = d.schedule.lights_on;
  }
  schedule.run_end = d.schedule.run_end;
  for (std::size_t k = 0; k < d.outputs.size(); ++k) {
    csv += prefix;
    append_field(csv, d.outputs[k]);
    csv += d.ok ? ",ok," : ",failed,";
    append_field(csv, d.message);
    if (!d.ok) {
      csv.append(columns - 3, ',');
      csv += '\n';
      continue;
    }
    const analysis::Summary s = analysis::summarize(d.time, d.values[k], schedule, options);
    for (const std::optional<double> v :
         {std::optional<double>(static_cast<double>(s.peaks)), s.period_h, s.period_sd_h,
          s.period_ld_h, s.period_free_h, s.last_peak_h, s.peak_zt_h, s.amplitude, s.mean, s.min,
          s.max}) {
      csv += ',';
      csv += number_cell(v);
    }
    for (const std::optional<double> v : per_hour) {
      csv += ',';
      csv += number_cell(v);
    }
    csv += '\n';
  }
}

}  // namespace simdriver::batch

namespace simdriver::batch {
namespace {

analysis::Schedule analysis_schedule(const CycleSchedule& c) {
  analysis::Schedule schedule;
  if (c.has_cycles) {
    schedule.cycles_end = c.cycles_end;
    schedule.lights_on = c.lights_on;
  }
  schedule.run_end = c.run_end;
  return schedule;
}

// The main turns of output k with their free-running period, when the run has one.
struct OutputTurns {
  std::vector<analysis::Turn> turns;
  std::optional<double> period_free;
};

OutputTurns output_turns(const SummaryData& d, std::size_t k,
                         const analysis::SummaryOptions& options) {
  OutputTurns o;
  o.turns = analysis::find_turns(d.time, d.values[k], options.fraction);
  o.period_free = analysis::summarize(d.time, d.values[k], analysis_schedule(d.schedule), options).period_free_h;
  return o;
}

std::vector<double> peak_times(const std::vector<analysis::Turn>& turns) {
  std::vector<double> times;
  for (const analysis::Turn& t : turns)
    if (t.kind == analysis::TurnKind::kPeak) times.push_back(t.time);
  return times;
}

}  // namespace

std::string peaks_table(const SummaryData& d, const analysis::SummaryOptions& options) {
  std::string csv = "output,kind,row_time_h,time_h,value,zt_h,ct_h\n";
  if (!d.ok) return csv;
  const CycleSchedule& c = d.schedule;
  for (std::size_t k = 0; k < d.outputs.size(); ++k) {
    const OutputTurns o = output_turns(d, k, options);
    for (const analysis::Turn& turn : o.turns) {
      std::optional<double> zt, ct;
      if (c.has_cycles && turn.time < c.cycles_end) {
        const auto after = std::upper_bound(c.lights_on.begin(), c.lights_on.end(), turn.time);
        if (after != c.lights_on.begin()) zt = turn.time - *(after - 1);
      } else if (c.has_cycles && o.period_free) {
        // The first subjective dawn is where the next lights-on would have been.
        const double dawn = c.lights_on.back() + c.period;
        ct = analysis::circadian_time(turn.time, dawn, 0, *o.period_free);
      }
      append_field(csv, d.outputs[k]);
      csv += turn.kind == analysis::TurnKind::kPeak ? ",peak," : ",trough,";
      csv += number_cell(turn.row_time) + "," + number_cell(turn.time) + "," +
             number_cell(turn.value) + "," + number_cell(zt) + "," + number_cell(ct) + "\n";
    }
  }
  return csv;
}

std::string phases_table(const SummaryData& d) {
  std::string csv = "state,kind,index,start_h,end_h,duration_h,integral,per_hour\n";
  if (!d.ok) return csv;
  const std::vector<analysis::Phase> phases = analysis::closed_phases(d.time, d.light);
  const analysis::PhaseDurations durations = analysis::phase_durations(d.time, d.light);
  for (std::size_t s = 0; s < d.states.size(); ++s) {
    check_integrals_pair(d, s, durations);
    std::size_t light = 0, dark = 0;
    for (const analysis::Phase& p : phases) {
      const std::vector<double>& integrals = p.light ? d.light_integrals[s] : d.dark_integrals[s];
      const std::size_t index = p.light ? light++ : dark++;
      std::optional<double> integral, per_hour;
      if (index < integrals.size()) {
        integral = integrals[index];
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

std::string shifts_table(const SummaryData& d, const SummaryData& control, double from,
                         const analysis::SummaryOptions& options) {
  std::string csv = "output,cycle,control_peak_h,peak_h,shift_h\n";
  if (!d.ok || !control.ok) return csv;
  for (std::size_t k = 0; k < d.outputs.size(); ++k) {
    std::size_t c = 0;
    while (c < control.outputs.size() && control.outputs[c] != d.outputs[k]) ++c;
    if (c == control.outputs.size()) continue;
    const OutputTurns mine = output_turns(d, k, options);
    const OutputTurns theirs = output_turns(control, c, options);
    const std::optional<double> tau =
        theirs.period_free
            ? theirs.period_free
            : analysis::summarize(control.time, control.values[c], analysis_schedule(control.schedule),
                                  options).period_h;
    if (!tau) continue;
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
    line("light_dark_cycles", n(e.light_duration()) + " h light : " +
                                  n(e.cycle_period() - e.light_duration()) + " h dark at level " +
                                  n(e.light_level()) + ", lights on at " + n(c.lights_on.front()) +
                                  " h and every " + n(e.cycle_period()) + " h, until " +
                                  n(c.cycles_end) + " h");
    // The same cycles as numbers, for a reader that marks or counts the lights-on.
    std::string on;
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
  const double dark_from = e.darkness_start();
  if (e.constant_light_length() > 0 && e.switch_time() < run.tmax())
    line("constant_light", "level " + n(e.constant_light_factor() * e.light_level()) + " from " +
                               n(e.switch_time()) + " to " + n(std::min(dark_from, run.tmax())) +
                               " h");
  if (dark_from < run.tmax()) line("darkness_from_h", n(std::max(dark_from, 0.0)));
  const Window pulse = e.pulse();
  if (!pulse.empty() && pulse.start < run.tmax()) {
    line("pulse", "level " + n(e.pulse_level()) + " from " + n(pulse.start) + " to " +
                      n(pulse.end) + " h");
  } else {
    line("pulse", "none");
  }
  // A prepared run has the perturbed parameter; the window and the factor may be missing.
  const double which = e.perturbed_parameter();
  const bool perturbation_set = e.size() >= Environment::kPerturbationValues;
  if (which != 0 && perturbation_set && !e.perturbation_window().empty()) {
    const Window window = e.perturbation_window();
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
    if (at == nullptr) continue;
    if (last.find(in.Names[j]) == last.end()) order.push_back(in.Names[j]);
    last[in.Names[j]] = in.Values[j];
  }
  for (const std::string& name : order) line("set " + name, n(last[name]));
  return text;
}

}  // namespace simdriver::batch
