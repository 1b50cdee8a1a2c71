// How close the rows a run records are to the true solution: each case is run by the program's
// own driver, and its recorded states are compared with a tight solution of the same model,
// globally (trajectory), step by step (local error), in shape (turning points) and in what a
// user reads from the peak files (peaks per cycle, periods).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "bench/accuracy_metrics.h"
#include "bench/tight_reference.h"
#include "driver/program.h"
#include "driver/run.h"
#include "environment/schedule.h"
#include "results/write_to_file.h"
#include "model/layout.h"
#include "model/output_table.h"

namespace simdriver::accuracy {
namespace {

namespace fs = std::filesystem;

// The run's own tolerances, the scale of the local error.
constexpr double kRelTol = 0.01;
constexpr double kAbsTol = 0.001;
// Added to each state's largest magnitude so that a state near 0 throughout weighs little.
constexpr double kTrajectoryFloor = 1e-3;
constexpr double kDay = 24;
// The output that prints the output vector at every evaluation.
constexpr std::size_t kDisplayOutput = 136;
constexpr std::size_t kMnPo = model::state::MnPo;  // state and output 7, 0-based
constexpr std::size_t kPeriodCycles = 10;
constexpr std::uint64_t kRandomSeed = 20240611;

// The output (0-based) that carries each state: states 1 to 73 are outputs 1 to 73, the ox
// copies are found by name among the rate outputs, where the output block writes them.
std::vector<std::size_t> state_outputs() {
  std::vector<std::size_t> out(model::kNumStates);
  for (std::size_t i = 0; i < model::kNumStates; ++i) {
    if (i < model::kNumStateOutputs) {
      out[i] = i;
      continue;
    }
    std::size_t found = model::kNumOutputs;
    for (std::size_t k = 0; k < model::kRateOutputs.size(); ++k)
      if (model::kRateOutputs[k].name == model::kStates[i].name)
        found = model::kNumStateOutputs + k;
    if (found == model::kNumOutputs)
      throw std::logic_error("no output carries state " + std::string(model::kStates[i].name));
    out[i] = found;
  }
  return out;
}

// A temporary run directory, removed with its results.
struct RunDir {
  fs::path path;
  explicit RunDir(const std::string& label) {
    std::string pattern =
        (fs::temp_directory_path() / ("simdriver-accuracy-" + label + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  RunDir(const RunDir&) = delete;
  RunDir& operator=(const RunDir&) = delete;
  ~RunDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// Runs the driver in `dir` and comes back, however the run ends.
// One case: where its settings come from and what is added to them.
struct Case {
  std::string label;
  std::string example;             // the shipped example whose .vals and .int are copied
  std::vector<std::string> extra;  // name=value lines appended to .vals (later lines win)
  bool random_parameters = false;  // .vals replaced by a random network's settings
  bool shipped = false;            // a shipped example, held to the goals for those
  bool free_running = false;       // constant darkness throughout: its period is measured
};

// The random network: every parameter log-uniform in [0.2, 2]. The raw 64-bit output is mapped
// to [0, 1) by hand, as the library's distributions are not the same on every platform.
std::vector<std::string> random_network_settings() {
  std::mt19937_64 engine(kRandomSeed);
  std::vector<std::string> lines;
  char buf[64];
  for (const model::NameEntry& p : model::kParameters) {
    const double u = static_cast<double>(engine() >> 11) * 0x1.0p-53;
    std::snprintf(buf, sizeof buf, "%.17g", 0.2 * std::pow(10.0, u));
    lines.push_back(std::string(p.name) + "=" + buf);
  }
  return lines;
}

void write_lines(const fs::path& file, const std::vector<std::string>& lines, bool append) {
  std::ofstream out(file, append ? std::ios::app : std::ios::trunc);
  for (const std::string& line : lines) out << line << '\n';
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

void make_inputs(const Case& c, const fs::path& dir) {
  const fs::path example = fs::path(SIMDRIVER_EXAMPLES_DIR) / c.example;
  fs::copy_file(example / "tamzel03_b.int", dir / "tamzel03_b.int");
  if (c.random_parameters) {
    write_lines(dir / "tamzel03_b.vals", random_network_settings(), false);
  } else {
    fs::copy_file(example / "tamzel03_b.vals", dir / "tamzel03_b.vals");
  }
  write_lines(dir / "tamzel03_b.vals", c.extra, true);
  // Every output, so that every state is recorded.
  std::vector<std::string> ops;
  for (std::size_t k = 1; k <= model::kNumOutputs; ++k)
    if (k != kDisplayOutput) ops.push_back(std::to_string(k));
  write_lines(dir / "tamzel03_b.ops", ops, false);
}


// Everything printed for one case.
struct Figures {
  double tmax = 0, cycles = 0;
  std::size_t rows = 0;
  Worst trajectory, trajectory_accepted;
  double reference_check = 0;  // the reference against a tighter one, tolerance units
  double local_p90 = 0;
  Worst local_worst;
  double local_worst_time = 0;
  Worst recorded_vs_accepted;
  std::size_t turns_recorded = 0, turns_reference = 0, turns_listed = 0;
  double most_turns_recorded = 0, most_turns_reference = 0;  // per state per cycle
  std::size_t mnpo_peaks = 0, mnpo_peaks_reference = 0;
  double mnpo_closest = 0, mnpo_closest_reference = 0;
  double period_ld = 0, period_free = 0;                      // from the recorded peaks
  double period_ld_reference = 0, period_free_reference = 0;  // refined reference peaks
  bool dd = false;
  double dd_grid = 0, dd_refined = 0, dd_reference = 0;
  double seconds_product = 0, seconds_reference = 0, seconds_local = 0;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<double> times_of(const TimeValueList& list) {
  std::vector<double> t;
  for (const TimeValue& row : list) t.push_back(row[0]);
  return t;
}

std::vector<double> refined_peaks(const std::vector<double>& t, const std::vector<double>& y,
                                  const std::vector<std::size_t>& peak_rows) {
  std::vector<double> out;
  for (const std::size_t k : peak_rows) out.push_back(refined_peak_time(t, y, k));
  return out;
}

// The rows as CSV, time first, for a closer look at a case (SIMDRIVER_ACCURACY_DUMP=dir).
void dump_rows(const std::string& path, const Rows& rows) {
  std::ofstream out(path);
  out.precision(17);
  out << "t";
  for (std::size_t i = 0; i < rows.width; ++i) out << "," << model::kStates[i].name;
  out << "\n";
  for (std::size_t k = 0; k < rows.size(); ++k) {
    out << rows.time[k];
    for (std::size_t i = 0; i < rows.width; ++i) out << "," << rows.at(k, i);
    out << "\n";
  }
}

Figures measure(const Case& c) {
  Figures f;
  f.dd = c.free_running;
  const MainInfo info = main_info(SIMDRIVER_BUILD_MODELS_DIR);
  RunDir dir(c.label);
  make_inputs(c, dir.path);

  // The product run, results discarded.
  auto start = std::chrono::steady_clock::now();
  RunSettings settings;
  settings.keep_states = true;
  Run product(info, settings);
  const RunInputs inputs = read_run_inputs(info, dir.path.string());
  product.prepare(inputs);
  product.integrate();
  if (product.failed()) throw std::runtime_error(c.label + ": " + product.failure_message());
  const OdeSolution accepted = product.take_solution();
  f.seconds_product = seconds_since(start);
  const Recording& run = product.recording();
  const PreparedInputs& prepared = product.prepared_inputs();

  const Environment environment = product.environment();
  f.tmax = environment.run_length();
  f.cycles = f.tmax / kDay;
  const std::vector<std::size_t> column = state_outputs();
  Rows recorded{model::kNumStates, {}, {}};
  std::vector<double> row(model::kNumStates);
  for (std::size_t k = 0; k < run.NextRow; ++k) {
    for (std::size_t i = 0; i < model::kNumStates; ++i) row[i] = run.DATA.at(k, column[i]);
    recorded.append(run.TIMEPOINTS[k], row.data());
  }
  f.rows = recorded.size();
  if (accepted.time.size() != recorded.size())
    throw std::runtime_error(c.label + ": the driver returned " +
                             std::to_string(accepted.time.size()) + " steps but recorded " +
                             std::to_string(recorded.size()) + " rows");
  const Rows accepted_rows{model::kNumStates, accepted.time, accepted.results};
  for (std::size_t k = 0; k < recorded.size(); ++k) {
    const Worst w = scaled_error({recorded.row(k), model::kNumStates},
                                 {accepted_rows.row(k), model::kNumStates}, kRelTol, kAbsTol);
    if (w.value > f.recorded_vs_accepted.value) f.recorded_vs_accepted = {w.value, w.state, k};
  }

  // The reference at the recorded times, and every tight step behind it.
  start = std::chrono::steady_clock::now();
  TightModel tight_state(prepared.PARAMVALUES, prepared.ENVVALUES);
  const std::vector<double> switches = switch_times(environment, f.tmax);
  const std::vector<double>& y0 = product.initial_state();
  Rows steps;
  const Rows reference = tight_chain(tight_state, switches, y0, recorded.time, &steps);
  // The reference must be far better than what it measures: against one ten times tighter.
  const Tightness tighter{Tightness{}.RelTol / 10, Tightness{}.AbsTol / 10, Tightness{}.MaxStep};
  const Rows check = tight_chain(tight_state, switches, y0, recorded.time, nullptr, tighter);
  for (std::size_t k = 0; k < reference.size(); ++k)
    f.reference_check =
        std::max(f.reference_check, scaled_error({reference.row(k), model::kNumStates},
                                                 {check.row(k), model::kNumStates}, kRelTol,
                                                 kAbsTol)
                                        .value);
  f.seconds_reference = seconds_since(start);

  if (const char* dump = std::getenv("SIMDRIVER_ACCURACY_DUMP")) {
    dump_rows(std::string(dump) + "/" + c.label + "_recorded.csv", recorded);
    dump_rows(std::string(dump) + "/" + c.label + "_reference.csv", reference);
  }
  f.trajectory = trajectory_figure(recorded, reference, kTrajectoryFloor);
  f.trajectory_accepted = trajectory_figure(accepted_rows, reference, kTrajectoryFloor);

  // Each recorded step redone tightly from the row before it.
  start = std::chrono::steady_clock::now();
  std::vector<double> local;
  for (std::size_t k = 1; k < recorded.size(); ++k) {
    const std::vector<double> tight =
        tight_solve(tight_state, switches, recorded.time[k - 1],
                    {recorded.row(k - 1), model::kNumStates}, recorded.time[k]);
    const Worst w = scaled_error({recorded.row(k), model::kNumStates}, tight, kRelTol, kAbsTol);
    local.push_back(w.value);
    if (w.value > f.local_worst.value || local.size() == 1) {
      f.local_worst = {w.value, w.state, k};
      f.local_worst_time = recorded.time[k];
    }
  }
  f.local_p90 = percentile(local, 0.9);
  f.seconds_local = seconds_since(start);

  for (std::size_t i = 0; i < model::kNumStates; ++i) {
    const std::size_t a = turning_points(recorded.column(i)).count();
    const std::size_t b = turning_points(reference.column(i)).count();
    f.turns_recorded += a;
    // The recorder's own lists, which these counts follow.
    for (const auto* lists : {&run.DATAPEAKS, &run.DATATROUGHS})
      if (lists->size() > column[i]) f.turns_listed += (*lists)[column[i]].size();
    f.turns_reference += b;
    f.most_turns_recorded = std::max(f.most_turns_recorded, static_cast<double>(a) / f.cycles);
    f.most_turns_reference = std::max(f.most_turns_reference, static_cast<double>(b) / f.cycles);
  }

  // MnPo's peaks as the user reads them, and the reference's from its own tight steps.
  const std::vector<double> peaks =
      run.DATAPEAKS.size() > kMnPo ? times_of(run.DATAPEAKS[kMnPo]) : std::vector<double>{};
  f.mnpo_peaks = peaks.size();
  f.mnpo_closest = smallest_interval(peaks);
  f.period_ld = mean_interval(peaks, 0, environment.switch_time());
  f.period_free = mean_interval(peaks, environment.switch_time(), f.tmax + 1);
  const std::vector<double> step_mnpo = steps.column(kMnPo);
  const std::vector<double> reference_peaks =
      refined_peaks(steps.time, step_mnpo, turning_points(step_mnpo).peaks);
  f.mnpo_peaks_reference = reference_peaks.size();
  f.mnpo_closest_reference = smallest_interval(reference_peaks);
  f.period_ld_reference = mean_interval(reference_peaks, 0, environment.switch_time());
  f.period_free_reference = mean_interval(reference_peaks, environment.switch_time(), f.tmax + 1);

  if (c.free_running) {
    // The recorded peaks' rows, for the parabola through each and its neighbours.
    const std::vector<double> mnpo = recorded.column(kMnPo);
    std::vector<double> refined;
    for (const double t : peaks) {
      const auto at = std::lower_bound(recorded.time.begin(), recorded.time.end(), t);
      const auto k = static_cast<std::size_t>(at - recorded.time.begin());
      const bool inside = at != recorded.time.end() && *at == t && k > 0 && k + 1 < mnpo.size();
      refined.push_back(inside ? refined_peak_time(recorded.time, mnpo, k) : t);
    }
    // The same cycles in both: counted from the start, ending at the last one both reach.
    const std::size_t common = std::min(peaks.size(), reference_peaks.size());
    const std::size_t last = common == 0 ? 0 : common - 1;
    f.dd_grid = period_over_cycles(peaks, last, kPeriodCycles);
    f.dd_refined = period_over_cycles(refined, last, kPeriodCycles);
    f.dd_reference = period_over_cycles(reference_peaks, last, kPeriodCycles);
  }
  return f;
}

std::string number(double v, int decimals) {
  if (std::isnan(v)) return "-";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string state_name(std::size_t i) { return std::string(model::kStates[i].name); }

struct Line {
  std::string label;
  std::function<std::string(const Figures&)> cell;
};

}  // namespace
}  // namespace simdriver::accuracy

int main() {
  using namespace simdriver::accuracy;
  const std::vector<std::string> no_pulse_or_perturbation = {
      "pulse_start=0", "pulse_end=0", "pulse_level=0", "perturbed_parameter=0",
      "perturbation_factor=1", "perturbation_start=0", "perturbation_end=0"};
  std::vector<std::string> random_schedule = {
      "cycle_period=24", "light_duration=12", "phase_offset=0", "switch_time=72",
      "constant_light_length=36", "light_level=1", "constant_light_factor=1",
      "extra_dark_time=36"};
  random_schedule.insert(random_schedule.end(), no_pulse_or_perturbation.begin(),
                         no_pulse_or_perturbation.end());
  std::vector<std::string> dd_schedule = {"switch_time=0", "constant_light_length=0",
                                          "extra_dark_time=720", "light_level=0"};
  dd_schedule.insert(dd_schedule.end(), no_pulse_or_perturbation.begin(),
                     no_pulse_or_perturbation.end());

  const std::vector<Case> cases = {
      {"entrained", "entrained", {}, false, true, false},
      {"pulse", "pulse", {}, false, true, false},
      {"perturbation", "perturbation", {}, false, true, false},
      {"random", "entrained", random_schedule, true, false, false},
      {"DD 30 d", "entrained", dd_schedule, false, false, true},
  };

  std::vector<Figures> figures;
  try {
    for (const Case& c : cases) figures.push_back(measure(c));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "accuracy_bench: %s\n", e.what());
    return 1;
  }

  std::printf("\nAccuracy of the recorded rows against a tight reference (RelTol %g, AbsTol %g, "
              "restarted at every switch and recorded time)\n",
              Tightness{}.RelTol, Tightness{}.AbsTol);
  std::printf("  cases: the shipped examples; random: every parameter log-uniform in [0.2, 2] "
              "(seed %llu), states from 0,\n  12:12 LD at light 1 for 72 h, 36 h LL, 36 h DD; "
              "DD 30 d: reference parameters in darkness from t = 0\n",
              static_cast<unsigned long long>(kRandomSeed));
  std::printf("  tolerance units: |error| / (%g |true| + %g)\n\n", kRelTol, kAbsTol);

  const auto dd_only = [](auto fn) {
    return [fn](const Figures& f) { return f.dd ? fn(f) : std::string("-"); };
  };
  const std::vector<Line> lines = {
      {"run length (h)", [](const Figures& f) { return number(f.tmax, 0); }},
      {"recorded rows", [](const Figures& f) { return std::to_string(f.rows); }},
      {"trajectory figure", [](const Figures& f) { return number(f.trajectory.value, 3); }},
      {"  state", [](const Figures& f) { return state_name(f.trajectory.state); }},
      {"trajectory figure of the accepted states",
       [](const Figures& f) { return number(f.trajectory_accepted.value, 3); }},
      {"local error per step, 90th pct (tol)",
       [](const Figures& f) { return number(f.local_p90, 2); }},
      {"local error per step, worst (tol)",
       [](const Figures& f) { return number(f.local_worst.value, 2); }},
      {"  at t (h)", [](const Figures& f) { return number(f.local_worst_time, 3); }},
      {"  state", [](const Figures& f) { return state_name(f.local_worst.state); }},
      {"recorded row vs accepted state, worst (tol)",
       [](const Figures& f) { return number(f.recorded_vs_accepted.value, 2); }},
      {"  state", [](const Figures& f) { return state_name(f.recorded_vs_accepted.state); }},
      {"turning points, recorded",
       [](const Figures& f) { return std::to_string(f.turns_recorded); }},
      {"  in the recorder's peak and trough lists",
       [](const Figures& f) { return std::to_string(f.turns_listed); }},
      {"turning points, reference at the rows",
       [](const Figures& f) { return std::to_string(f.turns_reference); }},
      {"most per state per cycle, recorded",
       [](const Figures& f) { return number(f.most_turns_recorded, 2); }},
      {"most per state per cycle, reference",
       [](const Figures& f) { return number(f.most_turns_reference, 2); }},
      {"MnPo peaks per cycle",
       [](const Figures& f) { return number(static_cast<double>(f.mnpo_peaks) / f.cycles, 2); }},
      {"  reference (tight steps)", [](const Figures& f) {
         return number(static_cast<double>(f.mnpo_peaks_reference) / f.cycles, 2);
       }},
      {"closest consecutive MnPo peaks (h)",
       [](const Figures& f) { return number(f.mnpo_closest, 2); }},
      {"  reference", [](const Figures& f) { return number(f.mnpo_closest_reference, 2); }},
      {"MnPo period, LD section (h)", [](const Figures& f) { return number(f.period_ld, 3); }},
      {"  reference", [](const Figures& f) { return number(f.period_ld_reference, 3); }},
      {"MnPo period, free section (h)",
       [](const Figures& f) { return number(f.period_free, 3); }},
      {"  reference", [](const Figures& f) { return number(f.period_free_reference, 3); }},
      {"DD period, last 10 cycles, reference (h)",
       dd_only([](const Figures& f) { return number(f.dd_reference, 4); })},
      {"DD period error, step-grid peaks (h)",
       dd_only([](const Figures& f) { return number(f.dd_grid - f.dd_reference, 4); })},
      {"DD period error, parabola-refined (h)",
       dd_only([](const Figures& f) { return number(f.dd_refined - f.dd_reference, 4); })},
      {"reference vs 10x tighter, worst (tol)", [](const Figures& f) {
         char buf[32];
         std::snprintf(buf, sizeof buf, "%.1e", f.reference_check);
         return std::string(buf);
       }},
      {"time: product run (s)", [](const Figures& f) { return number(f.seconds_product, 2); }},
      {"time: reference (s)", [](const Figures& f) { return number(f.seconds_reference, 2); }},
      {"time: local errors (s)", [](const Figures& f) { return number(f.seconds_local, 2); }},
  };

  constexpr int kLabel = 44, kCell = 13;
  std::printf("%-*s", kLabel, "");
  for (const Case& c : cases) std::printf("%*s", kCell, c.label.c_str());
  std::printf("\n");
  for (const Line& line : lines) {
    std::printf("%-*s", kLabel, line.label.c_str());
    for (const Figures& f : figures) std::printf("%*s", kCell, line.cell(f).c_str());
    std::printf("\n");
  }
  double total = 0;
  for (const Figures& f : figures) total += f.seconds_product + f.seconds_reference + f.seconds_local;
  std::printf("total time %.1f s\n", total);

  std::printf("\nGoals\n");
  const auto goal = [](const std::string& label, double value, double limit, bool met) {
    std::printf("  %-58s %9s  (<= %g)  %s\n", label.c_str(), number(value, 3).c_str(), limit,
                met ? "met" : "NOT MET");
  };
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    const Figures& f = figures[n];
    if (c.shipped || c.random_parameters) {
      const double limit = c.shipped ? 0.1 : 0.15;
      goal("trajectory figure, " + c.label, f.trajectory.value, limit,
           f.trajectory.value <= limit);
    }
  }
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const Figures& f = figures[n];
    goal("local error 90th percentile (tol), " + cases[n].label, f.local_p90, 1,
         f.local_p90 <= 1);
    goal("local error worst (tol), " + cases[n].label, f.local_worst.value, 5,
         f.local_worst.value <= 5);
  }
  for (std::size_t n = 0; n < cases.size(); ++n) {
    if (!cases[n].shipped) continue;
    const Figures& f = figures[n];
    // No numerical wiggle: exactly the MnPo peaks of the true solution (a light pulse makes
    // a real extra one), and none closer together than the true solution's closest pair.
    const bool met = f.mnpo_peaks == f.mnpo_peaks_reference &&
                     f.mnpo_closest >= 0.75 * f.mnpo_closest_reference;
    std::printf("  %-58s %9s  (true: %zu, closest %s h vs %s h)  %s\n",
                ("MnPo peaks, " + cases[n].label).c_str(), std::to_string(f.mnpo_peaks).c_str(),
                f.mnpo_peaks_reference, number(f.mnpo_closest, 2).c_str(),
                number(f.mnpo_closest_reference, 2).c_str(), met ? "met" : "NOT MET");
  }
  return 0;
}
