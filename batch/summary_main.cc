// simdriver-summary: the summary table of one finished run, from its directory.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "batch/summary.h"
#include "batch/tool_main.h"
#include "driver/run.h"
#include "results/atomic_write.h"
#include "driver/program.h"
#include "inputs/text_scan.h"
#include "platform/error.h"

namespace {

using namespace simdriver;
using namespace simdriver::batch;

constexpr const char* kUsage =
    "usage: simdriver-summary [--cycles K] [--control DIR] [--into DIR | --out FILE] RUN_DIR\n"
    "\n"
    "Reads the input and result files of a finished simdriver run in RUN_DIR and writes, into\n"
    "RUN_DIR (or --into DIR):\n"
    "  summary.csv   one row per required output: its main peaks, periods (over the whole run,\n"
    "                within the light/dark cycles and in the constant conditions after them,\n"
    "                each over the last K cycles, default 5), the phase of the last peak in the\n"
    "                cycles after its lights-on (peak_zt_h), amplitude, mean, min and max, and\n"
    "                each integrated state's mean light-phase and dark-phase integral per hour;\n"
    "                the columns of simdriver-batch's summary without its run and swept ones\n"
    "  peaks.csv     every main peak and trough, its refined time, ZT in the light/dark cycles\n"
    "                and CT in the constant conditions (CT 0 = the subjective dawn projected from\n"
    "                the last lights-on: one cycle period on, then every free-running period)\n"
    "  phases.csv    every light and dark phase of each integrated state, its integral per hour\n"
    "  settings.txt  the run's schedule (with its lights-on times, lights_on_h), pulse,\n"
    "                perturbation and settings, as key = value lines\n"
    "  shifts.csv    with --control DIR: per output, the run's phase shift against the control\n"
    "                run in DIR, cycle by cycle after the pulse (advances positive)\n"
    "--out FILE writes summary.csv alone to FILE (- for standard output).\n"
    "\n"
    "example: simdriver-summary build/run-entrained\n";

int run(int argc, char** argv) {
  analysis::SummaryOptions options;
  std::string dir, out, into, control;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool takes_value = arg == "--cycles" || arg == "--out" || arg == "--into" || arg == "--control";
    if (takes_value && i + 1 >= argc) throw Error(arg + " needs a value (see simdriver-summary --help)");
    if (takes_value) {
      const std::string v = argv[++i];
      if (arg == "--out") {
        out = v;
      } else if (arg == "--into") {
        into = v;
      } else if (arg == "--control") {
        control = v;
      } else {
        int k = 0;
        if (parse_integer(v, k) != IntegerText::kValid || k < 1)
          throw Error("--cycles needs a whole number of at least 1, not " + quoted(v));
        options.cycles = k;
      }
    } else if (!arg.empty() && arg[0] == '-') {
      throw Error("unknown option " + quoted(arg) + " (see simdriver-summary --help)");
    } else if (dir.empty()) {
      dir = arg;
    } else {
      throw Error("expected one RUN_DIR (see simdriver-summary --help)");
    }
  }
  if (dir.empty()) throw Error("expected RUN_DIR (see simdriver-summary --help)");
  if (!out.empty() && (!into.empty() || !control.empty()))
    throw Error("--out writes summary.csv alone; it goes with neither --into nor --control");
  const MainInfo program = main_info(installed_search_directory());
  simdriver::Run run(program);
  run.prepare(read_run_inputs(program, dir));
  const SummaryData data = summary_data_from_files(run, dir);
  std::string csv;
  bool first = true;
  for (const std::string& c : summary_columns(data.states)) {
    if (!first) csv += ',';
    first = false;
    csv += c;
  }
  csv += '\n';
  append_summary_rows(csv, "", data, options);
  if (out == "-") {
    if (std::fwrite(csv.data(), 1, csv.size(), stdout) != csv.size() || std::fflush(stdout) != 0)
      throw Error("cannot write the summary to standard output");
    return 0;
  }
  if (!out.empty()) {
    ResultSink file;
    file.write_file(out, csv);
    file.commit();
    return 0;
  }
  ResultSink sink(into.empty() ? dir : into);
  sink.write_file("summary.csv", csv);
  sink.write_file("peaks.csv", peaks_table(data, options));
  sink.write_file("phases.csv", phases_table(data));
  sink.write_file("settings.txt", settings_text(run));
  if (!control.empty()) {
    const SummaryData theirs = summary_data_from_directory(program, control);
    // Shifts count from the end of the run's light pulse, or from its start without one.
    const Window pulse = run.environment().pulse();
    const double from = pulse.empty() ? 0 : pulse.end;
    sink.write_file("shifts.csv", shifts_table(data, theirs, from, options));
  }
  sink.commit();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return simdriver::batch::tool_main(argc, argv, "simdriver-summary", kUsage, run, 1);
}
