// simdriver-summary: the summary table of one finished run, from its directory.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "batch/summary.h"
#include "driver/atomic_write.h"
#include "driver/program.h"
#include "driver/text_scan.h"
#include "platform/error.h"

namespace {

using namespace simdriver;
using namespace simdriver::batch;

constexpr const char* kUsage =
    "usage: simdriver-summary [--cycles K] [--out FILE] RUN_DIR\n"
    "\n"
    "Reads the input and result files of a finished simdriver run in RUN_DIR and writes\n"
    "RUN_DIR/summary.csv (or FILE; - for standard output): one row per required output with\n"
    "its main peaks, periods (over the whole run, within the light/dark cycles and in the\n"
    "constant conditions after them, each over the last K cycles, default 5), the phase of the\n"
    "last peak in the cycles after its lights-on (peak_zt_h), amplitude, mean, min and max,\n"
    "and each integrated state's mean light-phase and dark-phase integral per hour; the same\n"
    "columns as simdriver-batch's summary, without its run and swept columns.\n"
    "\n"
    "example: simdriver-summary build/run-entrained\n";

std::string search_directory() {
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  std::string path(exe, static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) +
         "/../share/simdriver/models";
}

int run(int argc, char** argv) {
  analysis::SummaryOptions options;
  std::string dir, out;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--cycles" || arg == "--out") && i + 1 < argc) {
      const std::string v = argv[++i];
      if (arg == "--out") {
        out = v;
        continue;
      }
      int k = 0;
      if (parse_integer(v, k) != IntegerText::kValid || k < 1)
        throw Error("--cycles needs a whole number of at least 1, not " + quoted(v));
      options.cycles = k;
    } else if (!arg.empty() && arg[0] == '-') {
      throw Error("unknown option " + quoted(arg) + " (see simdriver-summary --help)");
    } else if (dir.empty()) {
      dir = arg;
    } else {
      throw Error("expected one RUN_DIR (see simdriver-summary --help)");
    }
  }
  if (dir.empty()) throw Error("expected RUN_DIR (see simdriver-summary --help)");
  const MainInfo program = main_info(search_directory());
  const SummaryData data = summary_data_from_directory(program, dir);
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
  if (out.empty()) {
    ResultSink(dir).write_file("summary.csv", csv);
  } else {
    ResultSink().write_file(out, csv);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("simdriver-summary " SIMDRIVER_VERSION);
    return 0;
  }
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "simdriver-summary: %s\n", e.what());
    return 1;
  }
}
