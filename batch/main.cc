// simdriver-batch: many runs of the model from one run directory, on every core, summarised
// in one CSV table.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "batch/engine.h"
#include "batch/sweep.h"
#include "batch/tool_main.h"
#include "results/atomic_write.h"
#include "driver/program.h"
#include "inputs/text_scan.h"
#include "inputs/warnings.h"
#include "platform/error.h"

namespace {

using namespace simdriver;
using namespace simdriver::batch;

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
    "options:\n"
    "  --grid NAME=START:STOP:COUNT[:log]  a grid of NAME's values instead of SWEEP.csv;\n"
    "                       several make their Cartesian product (runs 1, 2, ...)\n"
    "  --jobs N             runs at once on N threads (default: every core)\n"
    "  --keep DIR           write each run's inputs and result files into DIR/<run>/\n"
    "  --shard K/N          run only rows K, K+N, K+2N, ... (1 <= K <= N)\n"
    "  --reltol X, --abstol X, --max-step H\n"
    "                       the integrator's tolerances and step limit (default: simdriver's,\n"
    "                       0.01, 0.001 and 1 h); tighten them for phases and PRCs\n"
    "  --cycles K           periods and amplitudes over the last K cycles (default 5)\n"
    "  --out FILE           the summary (default: standard output)\n"
    "  --list               print the runs as a sweep file (a grid expanded) and stop\n"
    "  --quiet              no progress on standard error\n"
    "  --help, --version\n"
    "\n"
    "example: simdriver-batch --grid light_level=0.02:1:8:log --jobs 4 examples/entrained\n";

struct Options {
  std::string base, sweep_file, keep, out;
  std::vector<std::string> grids;
  unsigned jobs = 0;
  long shard_k = 0, shard_n = 0;
  RunSettings settings;
  int cycles = analysis::kDefaultCycles;
  bool list = false, quiet = false;
};

[[noreturn]] void usage_error(const std::string& what) {
  throw Error(what + " (see simdriver-batch --help)");
}

double positive_number(const std::string& option, const std::string& text) {
  double v = 0;
  if (!parse_decimal(text, v) || !(v > 0)) usage_error(option + " needs a positive number, not " + quoted(text));
  return v;
}

long whole_number(const std::string& option, const std::string& text, long least) {
  int v = 0;
  if (parse_integer(text, v) != IntegerText::kValid || v < least)
    usage_error(option + " needs a whole number of at least " + std::to_string(least) + ", not " +
                quoted(text));
  return v;
}

Options parse(int argc, char** argv) {
  Options o;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_error(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--grid") {
      o.grids.push_back(value());
    } else if (arg == "--jobs") {
      o.jobs = static_cast<unsigned>(whole_number(arg, value(), 1));
    } else if (arg == "--keep") {
      o.keep = value();
    } else if (arg == "--shard") {
      const std::string v = value();
      const std::size_t slash = v.find('/');
      if (slash == std::string::npos) usage_error("--shard needs K/N, not " + quoted(v));
      o.shard_k = whole_number("--shard", v.substr(0, slash), 1);
      o.shard_n = whole_number("--shard", v.substr(slash + 1), 1);
      if (o.shard_k > o.shard_n) usage_error("--shard " + v + ": K must be at most N");
    } else if (arg == "--reltol") {
      o.settings.RelTol = positive_number(arg, value());
    } else if (arg == "--abstol") {
      o.settings.AbsTol = positive_number(arg, value());
    } else if (arg == "--max-step") {
      o.settings.MaxStep = positive_number(arg, value());
    } else if (arg == "--cycles") {
      o.cycles = static_cast<int>(whole_number(arg, value(), 1));
    } else if (arg == "--out") {
      o.out = value();
    } else if (arg == "--list") {
      o.list = true;
    } else if (arg == "--quiet") {
      o.quiet = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      usage_error("unknown option " + quoted(arg));
    } else {
      positional.push_back(arg);
    }
  }
  const std::size_t wanted = o.grids.empty() ? 2 : 1;
  if (positional.size() != wanted)
    usage_error(o.grids.empty() ? "expected BASE and SWEEP.csv"
                                : "expected BASE only: --grid makes the runs instead of SWEEP.csv");
  o.base = positional[0];
  if (positional.size() > 1) o.sweep_file = positional[1];
  return o;
}

// The summary goes to FILE whole or not at all: written beside it, then renamed onto it.
class Output {
 public:
  explicit Output(const std::string& path) : path_(path) {
    if (path_.empty()) {
      file_ = stdout;
      return;
    }
    temp_ = path_ + ".partial-XXXXXX";
    const int fd = ::mkstemp(temp_.data());
    if (fd < 0) throw Error("cannot write " + path_ + ": " + std::strerror(errno));
    file_ = ::fdopen(fd, "w");
  }
  ~Output() {
    if (!path_.empty() && file_ != nullptr) {
      std::fclose(file_);
      ::unlink(temp_.c_str());
    }
  }
  std::FILE* file() { return file_; }
  void commit() {
    if (path_.empty()) return;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed || std::rename(temp_.c_str(), path_.c_str()) != 0) {
      ::unlink(temp_.c_str());
      throw Error("cannot write " + path_ + ": " + std::strerror(errno));
    }
  }

 private:
  std::string path_, temp_;
  std::FILE* file_ = nullptr;
};

int run(int argc, char** argv) {
  const Options o = parse(argc, argv);
  const MainInfo program = main_info(installed_search_directory());
  const RunInputs inputs = read_run_inputs(program, o.base);
  // What the base's files give, once for the sweep rather than once per run.
  print_warnings(stderr, inputs.warnings);
  std::vector<Warning> base_warnings;
  {
    // The base must make a run on its own, so that a mistake there is one message, not one
    // failed run per row.
    simdriver::Run base(program);
    base.prepare(inputs);
    base_warnings = base.warnings();
  }
  Sweep sweep;
  if (o.grids.empty()) {
    sweep = read_sweep(o.sweep_file, inputs);
  } else {
    std::vector<GridAxis> axes;
    for (const std::string& g : o.grids) axes.push_back(parse_grid(g, inputs));
    sweep = grid_sweep(axes);
  }
  if (o.shard_n > 0) sweep = shard(sweep, o.shard_k, o.shard_n);

  Output out(o.out);
  if (o.list) {
    const std::string text = sweep_text(sweep);
    if (std::fwrite(text.data(), 1, text.size(), out.file()) != text.size() ||
        std::fflush(out.file()) != 0)
      throw Error("cannot write the runs");
    out.commit();
    return 0;
  }
  BatchOptions options;
  options.jobs = o.jobs > 0 ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
  options.keep = o.keep;
  options.settings = o.settings;
  options.summary.cycles = o.cycles;
  options.progress = o.quiet ? BatchOptions::Progress::kNone
                     : ::isatty(STDERR_FILENO) ? BatchOptions::Progress::kBar
                                               : BatchOptions::Progress::kLines;
  const BatchResult result = run_batch(program, inputs, o.base, sweep, options, out.file());
  out.commit();
  for (const auto& [warning, runs] : result.warnings) {
    const bool base_too = std::find(base_warnings.begin(), base_warnings.end(), warning) !=
                          base_warnings.end();
    std::fprintf(stderr, "%s%s\n", warning_line(warning).c_str(),
                 base_too || runs == result.runs
                     ? ""
                     : (" (in " + std::to_string(runs) + " of " + std::to_string(result.runs) +
                        " runs)").c_str());
  }
  if (result.failed > 0) {
    std::fprintf(stderr, "simdriver-batch: %zu of %zu runs failed\n", result.failed, result.runs);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return simdriver::batch::tool_main(argc, argv, "simdriver-batch", kUsage, run, 2);
}
