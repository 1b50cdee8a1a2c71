// A run's summary, from memory or from its directory, as CSV rows.
#include "batch/summary.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "batch/csv.h"
#include "driver/dataread.h"
#include "driver/number_format.h"
#include "driver/result_layout.h"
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
  const RunState& state = run.state();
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
  d.schedule = cycle_schedule(state, run.tmax());
  return d;
}

SummaryData summary_data_from_directory(const MainInfo& program, const std::string& directory) {
  RunState state;
  Run run(state, program);
  run.prepare(read_run_inputs(program, directory));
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
  d.schedule = cycle_schedule(state, run.tmax());
  d.ok = !d.time.empty() && d.time.back() == as_written(run.tmax(), false);
  if (!d.ok) {
    std::string end = d.time.empty() ? "no recorded step" : "t = ";
    if (!d.time.empty()) append_f(end, d.time.back());
    d.message = "the results end at " + end + " of " + number_text(run.tmax()) + " hours";
  }
  return d;
}

namespace {

// Rows whose written times repeat the next row's are left out, so the times increase as the
// analysis needs: tight tolerances take steps shorter than the six decimals of a written time
// (around each light switch). The later row of a repeat is kept: it is the run's last row at
// the run's end, and a switch within the repeat still falls between the rows kept.
std::vector<std::size_t> rows_with_distinct_times(const std::vector<double>& t) {
  std::vector<std::size_t> rows;
  for (std::size_t r = 0; r < t.size(); ++r)
    if (r + 1 == t.size() || t[r + 1] != t[r]) rows.push_back(r);
  return rows;
}

std::vector<double> at_rows(const std::vector<double>& v, const std::vector<std::size_t>& rows) {
  std::vector<double> out;
  out.reserve(rows.size());
  for (const std::size_t r : rows) out.push_back(v[r]);
  return out;
}

}  // namespace

void append_summary_rows(std::string& csv, const std::string& prefix, const SummaryData& whole,
                         const analysis::SummaryOptions& options) {
  const std::vector<std::size_t> rows = rows_with_distinct_times(whole.time);
  std::optional<SummaryData> compacted;
  if (rows.size() != whole.time.size()) {
    compacted = whole;
    compacted->time = at_rows(whole.time, rows);
    compacted->light = at_rows(whole.light, rows);
    for (std::vector<double>& v : compacted->values) v = at_rows(v, rows);
  }
  const SummaryData& d = compacted ? *compacted : whole;
  const std::size_t columns = summary_columns(d.states).size();
  std::vector<std::optional<double>> per_hour;
  if (d.ok) {
    const analysis::PhaseDurations durations = analysis::phase_durations(d.time, d.light);
    for (std::size_t s = 0; s < d.states.size(); ++s) {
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
