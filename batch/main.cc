// simdriver-batch: many runs of the model from one run directory, on every core, summarised
// in one CSV table.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analysis/settled_shift.h"
#include "batch/control.h"
#include "batch/engine.h"
#include "batch/summary.h"
#include "batch/sweep.h"
#include "driver/interrupts.h"
#include "driver/output_file.h"
#include "driver/program.h"
#include "driver/tool_main.h"
#include "inputs/dataread.h"
#include "inputs/text_scan.h"
#include "inputs/warnings.h"
#include "platform/error.h"
#include "results/atomic_write.h"

namespace {

using namespace simdriver;
using namespace simdriver::batch;

// Turns a command line into one batch: parse checks the options and operands, and run reads the
// base once, proves that it can make a run, builds the sweep from a file or from grids, and checks
// the outputs before it hands everything to run_batch. Rows go to an OutputFile that is committed
// only after the last of them. The interrupt thread shares two things with run: the stop flag,
// which the engine polls, and the Undo, which a second interrupt uses. Errors leave run as
// exceptions, while failed and interrupted batches leave as exit statuses after their summary is
// committed.
constexpr const char* kUsage =
    "usage: simdriver-batch [options] BASE [SWEEP.csv]\n"
    "\n"
    "Runs the model many times from the run directory BASE (its seven input files, found as\n"
    "simdriver finds them), once per row of SWEEP.csv or per point of the --grid options, and\n"
    "writes one summary row per run and required output.\n"
    "\n"
    "SWEEP.csv: a header \"run,<name>,...\", then per run its identifier and one number per\n"
    "name; each name is a state, parameter or environment value as spelled in .vals, and the\n"
    "row's values are applied after BASE's .vals, as if appended to it.\n"
    "\n"
    "options (--name VALUE or --name=VALUE):\n"
    "  --grid NAME=START:STOP:COUNT[:log]  a grid of NAME's values instead of SWEEP.csv;\n"
    "                       several make their Cartesian product (runs 1, 2, ...), at most\n"
    "                       1000000000 runs\n"
    "  --jobs N             runs at once on N threads (default: every core)\n"
    "  --keep DIR           write each run's inputs and result files into DIR/<run>/\n"
    "  --shard K/N          run only rows K, K+N, K+2N, ... (1 <= K <= N)\n"
    "  --reltol X, --abstol X, --max-step H\n"
    "                       the integrator's tolerances and step limit (default 1e-4, 1e-6 and\n"
    "                       1 h; simdriver's own, 0.01, 0.001 and 1 h, make its runs byte for\n"
    "                       byte)\n"
    "  --cycles K           periods and amplitudes over the last K cycles (default 5, at least 2)\n"
    "  --control DIR        end every row with the run's phase shift against the control run in\n"
    "                       DIR (a finished run: simdriver's, or one kept by --keep) after the\n"
    "                       run's light pulse, the CT of the pulse and whether the rhythm has\n"
    "                       settled (columns pulse_ct_h, shift_h, shift_status, shift_cycles,\n"
    "                       shift_change_h, last_shift_h, previous_shift_h, shift_reason)\n"
    "  --cycle              end every row with the clock computed by simdriver-cycle's engine\n"
    "                       from the run's parameters and state: cycle_status (limit_cycle,\n"
    "                       unstable_cycle, steady_state, failed), cycle_period_h, floquet_2,\n"
    "                       psi_h (light/dark cycles), psi_status, cycle_message (at 1e-10 and\n"
    "                       1e-12, marker MnPo, free-running in darkness; no sampling noise)\n"
    "  --settle H           settled: the last two shifts agree, and the run's last two periods\n"
    "                       lie within the control's, to H hours (default 0.01; with --control)\n"
    "  --max-rows N         a run that records more rows fails alone (default 10000000; 0: none)\n"
    "  --max-run-time S     a run that takes longer than S seconds fails alone (default 3600;\n"
    "                       0: none)\n"
    "  --out FILE           the summary (default, or -: standard output); a regular file is\n"
    "                       replaced whole, a FIFO or a device written straight through\n"
    "  --resume SUMMARY     take the runs already in SUMMARY (a partial one, say) as done: their\n"
    "                       rows are copied, the others run; SUMMARY may be --out itself\n"
    "  --list               print the runs as a sweep file (a grid expanded) and stop\n"
    "  --quiet              no progress on standard error\n"
    "  --warning-counts     for tools that merge summaries: the runs' warnings as\n"
    "                       \"warning-count K B LINE\" (K runs gave it, B is 1 when BASE does\n"
    "                       too), then the counts as \"run-count M F\" (M runs, F of them failed)\n"
    "  -h, --help, --version\n"
    "\n"
    "SIGINT, SIGTERM or SIGHUP: no new run starts, the runs in flight stop, and the summary of\n"
    "the runs done is written with a last line \"# partial: N of M runs\"; exit 128 + the\n"
    "signal. --resume SUMMARY --out SUMMARY completes it. A second signal ends it at once.\n"
    "\n"
    "exit status: 0, 1 when some runs failed (their rows say why), 2 when nothing ran.\n"
    "example: simdriver-batch --grid light_level=0.02:1:8:log --jobs 4 examples/entrained\n";

// The flag says whether the option takes a value. A name added here also needs a branch in parse,
// whose chain ends without an else and would drop it silently.
constexpr OptionSpec kOptions[] = {
    {"--grid", true},     {"--jobs", true},         {"--keep", true},    {"--shard", true},
    {"--reltol", true},   {"--abstol", true},       {"--max-step", true}, {"--cycles", true},
    {"--max-rows", true}, {"--max-run-time", true}, {"--out", true},     {"--resume", true},
    {"--list", false},    {"--quiet", false},       {"--warning-counts", false},
    {"--control", true},  {"--settle", true},       {"--cycle", false}};

// The command line as parsed, with "not given" still visible: empty strings, zero jobs and zero
// shard_n are resolved later in run. settle is optional so that parse can tell a given --settle
// from the default and refuse it without --control.
struct Options {
  std::string base, sweep_file, keep, out, resume, control;
  std::optional<double> settle;
  std::vector<std::string> grids;
  unsigned jobs = 0;
  // Rows are counted from 1, and shard_n 0 means the whole sweep.
  long shard_k = 0, shard_n = 0;
  // Tighter than simdriver's own: at 0.01 / 0.001 a sweep's periods carry errors of 0.1 h
  // that make false bumps in a curve.
  RunSettings settings{.RelTol = 1e-4, .AbsTol = 1e-6};
  int cycles = analysis::kDefaultCycles;
  std::size_t max_rows = kDefaultMaxRows;
  double max_seconds = kDefaultMaxSeconds;
  bool list = false, quiet = false, warning_counts = false, cycle = false;
};

constexpr const char* kTool = "simdriver-batch";

// Each --grid adds an axis; the other options overwrite what an earlier one set. The checks that
// need several options together come after the loop, so the order on the command line does not
// matter to them.
Options parse(int argc, char** argv) {
  Options o;
  const CommandLine line = parse_command_line(argc, argv, kOptions, kTool);
  for (const auto& [arg, v] : line.options) {
    if (arg == "--grid") {
      o.grids.push_back(v);
    } else if (arg == "--jobs") {
      o.jobs = static_cast<unsigned>(whole_number_option(arg, v, 1, kTool));
    } else if (arg == "--keep") {
      o.keep = v;
    } else if (arg == "--shard") {
      // "2/5" splits at index 1 into K "2" and N "5". Each half must be a whole number of at least
      // 1, and only then can K be compared with N.
      const std::size_t slash = v.find('/');
      if (slash == std::string::npos) usage_error("--shard needs K/N, not " + simdriver::quoted(v), kTool);
      o.shard_k = whole_number_option("--shard", v.substr(0, slash), 1, kTool);
      o.shard_n = whole_number_option("--shard", v.substr(slash + 1), 1, kTool);
      if (o.shard_k > o.shard_n) usage_error("--shard " + v + ": K must be at most N", kTool);
    } else if (arg == "--reltol") {
      o.settings.RelTol = number_option(arg, v, false, kTool);
    } else if (arg == "--abstol") {
      o.settings.AbsTol = number_option(arg, v, false, kTool);
    } else if (arg == "--max-step") {
      o.settings.MaxStep = number_option(arg, v, false, kTool);
    } else if (arg == "--cycles") {
      o.cycles = cycles_option(v, kTool);
    } else if (arg == "--max-rows") {
      // 0 is meaningful here and in --max-run-time: the engine takes it as no bound.
      o.max_rows = static_cast<std::size_t>(number_option(arg, v, true, kTool));
    } else if (arg == "--max-run-time") {
      o.max_seconds = number_option(arg, v, true, kTool);
    } else if (arg == "--out") {
      o.out = v;
    } else if (arg == "--resume") {
      o.resume = v;
    } else if (arg == "--list") {
      o.list = true;
    } else if (arg == "--quiet") {
      o.quiet = true;
    } else if (arg == "--warning-counts") {
      o.warning_counts = true;
    } else if (arg == "--control") {
      o.control = v;
    } else if (arg == "--settle") {
      o.settle = number_option(arg, v, true, kTool);
    } else if (arg == "--cycle") {
      o.cycle = true;
    }
  }
  const std::vector<std::string>& positional = line.operands;
  // With a grid the base stands alone; without one the sweep file must follow it. Checking for the
  // exact count also makes the read of positional[0] below valid.
  const std::size_t wanted = o.grids.empty() ? 2 : 1;
  if (positional.size() != wanted)
    usage_error(o.grids.empty() ? "expected BASE and SWEEP.csv"
                                : "expected BASE only: --grid makes the runs instead of SWEEP.csv",
                kTool);
  if (o.settle && o.control.empty()) usage_error("--settle goes with --control", kTool);
  o.base = positional[0];
  // Stays empty for a grid, which run relies on when it lists the input paths.
  if (positional.size() > 1) o.sweep_file = positional[1];
  return o;
}

// What the second interrupt must undo: the summary's temporary, once the kept directories'
// writes in progress are done.
struct Undo {
  // Guards temporary, which run sets on the main thread and the interrupt handler reads on its
  // own.
  std::mutex mutex;
  // Empty until the output has been opened, so an earlier interrupt has nothing to remove.
  std::string temporary;
  KeptWrites kept;
};

// Follows symbolic links, so a link to a regular file counts. A path that cannot be examined is
// simply not regular.
bool is_regular(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// BASE's input files as they are now, (name, text), those it holds.
std::vector<std::pair<std::string, std::string>> base_texts(const std::string& base) {
  std::vector<std::pair<std::string, std::string>> texts;
  // The fixed order matters: run compares two of these lists element by element. A file that is
  // absent is left out rather than entered with an empty text.
  for (const char* ext : {".sts", ".prm", ".ldt", ".out", ".vals", ".int", ".ops"}) {
    const std::string name = std::string("tamzel03_b") + ext;
    const std::string path = (base.empty() ? std::string(".") : base) + "/" + name;
    if (is_regular(path)) texts.emplace_back(name, read_file_contents(path));
  }
  return texts;
}

// The order of steps is deliberate: the base, the sweep, the control and the resumed rows are
// checked before the output is opened, and the output before any run starts, so that a mistake
// costs no computing time.
int run(int argc, char** argv) {
  const Options o = parse(argc, argv);
  // Declared before the interrupt thread, whose handler refers to it, so that it is destroyed
  // after it.
  Undo undo;
  InterruptThread interrupts(kTool, nullptr, [&](int) -> std::string {
    // Must come first: it waits for kept directories being written and lets no other write begin.
    // Only then is the summary's temporary removed. The text returned says what was lost, which
    // depends on whether the summary goes to standard output or to a file.
    undo.kept.end();
    const std::lock_guard<std::mutex> lock(undo.mutex);
    if (!undo.temporary.empty()) ::unlink(undo.temporary.c_str());
    return o.out.empty() || o.out == "-"
               ? "the runs in flight and the summary's rows not yet written (the kept directories are whole)"
               : "the runs in flight and the summary; " + o.out +
                     " is as it was (the kept directories are whole)";
  });

  struct stat st {};
  if (::stat(o.base.c_str(), &st) != 0)
    throw Error("BASE " + o.base + ": " + std::strerror(errno), 2);
  if (!S_ISDIR(st.st_mode))
    throw Error("BASE must be a directory (a run directory); " + o.base + " is not one", 2);

  const MainInfo program = main_info(installed_search_directory());
  // The texts kept runs get are the ones the runs are made from: read before and after the
  // inputs, and refused when they changed in between.
  std::vector<std::pair<std::string, std::string>> texts = base_texts(o.base);
  const RunInputs inputs = read_run_inputs(program, o.base);
  // Comparing the whole lists catches an edited text as well as a file that appeared or vanished
  // between the two reads.
  if (base_texts(o.base) != texts)
    throw Error("the input files of " + simdriver::quoted(o.base) + " changed while they were read; try again");
  const std::string vals_name = inputs.modelname + ".vals";
  // The .vals file may have been found outside BASE, where base_texts does not look. A kept run
  // needs one to append its settings to, so the file actually used is added under the model's
  // name.
  if (std::none_of(texts.begin(), texts.end(), [&](const auto& t) { return t.first == vals_name; }))
    texts.emplace_back(vals_name, read_file_contents(inputs.vals_file));
  // What the base's files give, once for the sweep rather than once per run.
  print_warnings(stderr, inputs.warnings);
  std::vector<Warning> base_warnings;
  {
    // The base must make a run on its own, so that a mistake there is one message, not one
    // failed run per row.
    simdriver::Run base(program);
    base.prepare(inputs);
    // Kept for warning_report, which words a run's warning differently when the base gives it too.
    base_warnings = base.warnings();
  }
  Sweep sweep;
  if (o.grids.empty()) {
    sweep = read_sweep(o.sweep_file, inputs);
  } else {
    std::vector<GridAxis> axes;
    // Each option becomes one axis, and the sweep is their product: axes of 3 and 4 points make 12
    // runs.
    for (const std::string& g : o.grids) axes.push_back(parse_grid(g, inputs));
    sweep = grid_sweep(axes);
  }
  // Done before the resumed summary is read, so that its rows are checked against this shard's
  // runs and not the whole sweep's. With 10 rows, 2/4 keeps rows 2, 6 and 10.
  if (o.shard_n > 0) sweep = shard(sweep, o.shard_k, o.shard_n);

  BatchOptions options;
  options.settings = o.settings;
  // Set before read_control, which gets the same summary options, so that the control and the runs
  // are measured over the same number of cycles.
  options.summary.cycles = o.cycles;
  // options keeps only a pointer to this, so it must live in run's own frame until run_batch has
  // returned. The same holds for cycle and done below.
  std::optional<ControlRun> control;
  if (!o.control.empty()) {
    control = read_control(program, o.control, options.summary, o.settle.value_or(analysis::kDefaultSettle));
    options.control = &*control;
  }
  std::optional<CycleColumns> cycle;
  if (o.cycle) {
    cycle = default_cycle_columns(inputs);
    // The cycle computation gets the stop flag as well, so an interrupt reaches it and not only
    // the integrations.
    cycle->engine.stop_signal = &interrupts.flag();
    options.cycle = &*cycle;
  }
  std::unordered_map<std::string, std::string> done;
  // Needs the tolerances, cycles, control and cycle columns already in options, because the old
  // preamble and header are compared with those this batch would write. The text is read whole
  // before the output is opened, which lets SUMMARY be --out itself.
  if (!o.resume.empty()) done = done_runs(read_file_contents(o.resume), o.resume, sweep, inputs, options);

  // Every output is checked before the first run: a path that cannot be written, or that
  // names an input, stops the batch here.
  OutputFile out(o.out.empty() ? "-" : o.out);
  std::vector<std::string> input_paths;
  for (const auto& [name, text] : texts) input_paths.push_back(o.base + "/" + name);
  // Listed separately because it may lie outside BASE. The resumed summary is left out of the list
  // on purpose, since overwriting it is allowed.
  input_paths.push_back(inputs.vals_file);
  if (!o.sweep_file.empty()) input_paths.push_back(o.sweep_file);
  out.refuse_inputs(input_paths);
  {
    const std::lock_guard<std::mutex> lock(undo.mutex);
    // From here on a second interrupt can remove the unfinished summary.
    undo.temporary = out.temporary();
  }
  if (o.list) {
    out.write(sweep_header(sweep));
    for (std::size_t i = 0; i < sweep.size() && interrupts.signal() == 0; ++i) out.write(sweep_line(sweep.run(i)));
    // Thrown before the commit, so an interrupted listing is not put in place as if it were
    // complete.
    if (interrupts.signal() != 0) throw Error("interrupted", 128 + interrupts.signal());
    out.commit();
    return 0;
  }
  if (!o.keep.empty()) {
    // The error code keeps a failure from throwing here. The directory test below decides, and ec
    // only supplies the reason; when it holds none, the message says the path is not a directory.
    std::error_code ec;
    std::filesystem::create_directories(o.keep, ec);
    if (!std::filesystem::is_directory(o.keep))
      throw Error("--keep " + simdriver::quoted(o.keep) + ": " +
                      (ec ? ec.message() : std::string("not a directory")),
                  2);
    // Making entries in a directory takes both write and search permission. Testing once here
    // gives one message instead of a failure in each run.
    if (::access(o.keep.c_str(), W_OK | X_OK) != 0)
      throw Error("--keep " + simdriver::quoted(o.keep) + ": " + std::strerror(errno), 2);
  }

  // hardware_concurrency may return 0 when the count is unknown, hence the floor of one thread.
  options.jobs = o.jobs > 0 ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
  options.keep = o.keep;
  options.kept_inputs = texts;
  options.max_rows = o.max_rows;
  options.max_seconds = o.max_seconds;
  options.stop = &interrupts.flag();
  options.kept_writes = &undo.kept;
  // Empty without --resume, and then no run is skipped.
  options.done = &done;
  options.progress = o.quiet ? BatchOptions::Progress::kNone
                     : ::isatty(STDERR_FILENO) ? BatchOptions::Progress::kBar
                                               : BatchOptions::Progress::kLines;
  const BatchResult result = run_batch(program, inputs, sweep, options, out);
  // Two things can cut a batch short: a signal, or a worker that could not go on. Either way the
  // rows done are kept and a closing line such as "# partial: 7 of 20 runs" marks the summary.
  const bool partial = result.interrupted != 0 || !result.stopped_by.empty();
  if (partial)
    out.write("# partial: " + std::to_string(result.written) + " of " + std::to_string(result.runs) +
              " runs\n");
  // Partial summaries are committed too, or --resume would have nothing to start from. The reports
  // on standard error follow, so they speak of a summary already in place.
  out.commit();
  for (const std::string& line : warning_report(result, base_warnings, o.warning_counts))
    std::fprintf(stderr, "%s\n", line.c_str());
  // Follows the warning-count lines, in the order the usage promises to tools that merge
  // summaries.
  if (o.warning_counts) std::fprintf(stderr, "run-count %zu %zu\n", result.runs, result.failed);
  if (result.interrupted != 0) {
    std::fprintf(stderr,
                 "simdriver-batch: interrupted: the summary holds %zu of %zu runs; --resume %s "
                 "runs the others\n",
                 result.written, result.runs, o.out.empty() || o.out == "-" ? "SUMMARY" : o.out.c_str());
    // The shell's convention for death by a signal: SIGINT, number 2, gives 130.
    return 128 + result.interrupted;
  }
  if (!result.stopped_by.empty()) {
    std::fprintf(stderr,
                 "simdriver-batch: %s: the batch stopped; the summary holds %zu of %zu runs; --resume %s "
                 "runs the others\n",
                 result.stopped_by.c_str(), result.written, result.runs,
                 o.out.empty() || o.out == "-" ? "SUMMARY" : o.out.c_str());
    return 1;
  }
  // The failed runs have their rows in the summary, with the reason, so the table is complete
  // although the status is 1.
  if (result.failed > 0) {
    std::fprintf(stderr, "simdriver-batch: %zu of %zu runs failed\n", result.failed, result.runs);
    return 1;
  }
  // Catches a signal that came too late to stop any run: the summary is whole, but the caller
  // still learns of the interrupt.
  if (const int signal = interrupts.signal(); signal != 0) return 128 + signal;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return simdriver::tool_main(argc, argv, kTool, kUsage, run, 2);
}
