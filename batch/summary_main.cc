// simdriver-summary: the summary table of one finished run, from its directory.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "batch/cycle_cells.h"
#include "batch/recorded_run.h"
#include "batch/run_description.h"
#include "batch/summary.h"
#include "driver/interrupts.h"
#include "driver/output_file.h"
#include "driver/program.h"
#include "driver/run.h"
#include "driver/tool_main.h"
#include "environment/light_facts.h"
#include "inputs/text_scan.h"
#include "platform/error.h"
#include "results/atomic_write.h"
#include "results/result_layout.h"
#include "results/run_directory.h"

namespace {

using namespace simdriver;
using namespace simdriver::batch;

// Turns the recorded numbers of one finished run into report tables: --describe prints a table of
// the run's files, --out writes one file, and otherwise a set of tables goes into a directory.
// Each mode locks the run directory first, then prepares the run as its record says, because
// reading the results needs a prepared run. The set of tables is built as text, handed to a sink
// and put in place by one commit at the end. A mutex around that commit is shared with the
// interrupt thread, which removes temporaries when a signal comes.
constexpr const char* kUsage =
    "usage: simdriver-summary [--cycles K] [--control DIR] [--cycle] [--into DIR | --out FILE] RUN_DIR\n"
    "       simdriver-summary --describe RUN_DIR\n"
    "\n"
    "Reads the result files of a finished simdriver run in RUN_DIR with the run's record\n"
    "(.simdriver-run: its settings, outputs and tolerances as applied, and its inputs' digests)\n"
    "and warns when the inputs there changed since; without a record, the results are of\n"
    "unknown provenance and are read with the input files there now. Writes, into RUN_DIR (or\n"
    "--into DIR):\n"
    "  summary.csv   '#' lines (the tolerances, what made the results, the warnings, what the\n"
    "                columns mean), then one row per\n"
    "                required output: its main peaks, periods within one section each (the\n"
    "                run's last that is no light pulse, the last light/dark-cycle one and the\n"
    "                last of constant light or darkness, each over the last K cycles, default\n"
    "                5) with the rhythm in each, the phase of the last peak in the cycles after\n"
    "                its lights-on (peak_zt_h) and its CT after them, amplitude (peak minus\n"
    "                trough), mean, min and max, and each integrated state's mean light-phase\n"
    "                and dark-phase integral per hour; the columns of simdriver-batch's summary\n"
    "                without its run and swept ones\n"
    "  peaks.csv     every main peak and trough, its refined time, ZT in the light/dark cycles\n"
    "                and CT after them (CT = 24 (t - the last lights-on) / period_free_h mod 24,\n"
    "                CT 0 the subjective dawn), light-driven or the clock's, and its section\n"
    "  sections.csv  per output and section: periods, amplitude, damping and rhythm, with why\n"
    "  phases.csv    every light and dark phase of each integrated state, its integral per hour\n"
    "  schedule.csv  the light schedule as spans of one light level: start_h, end_h,\n"
    "                light_level, dark (yes: level 0), section (its number in sections.csv),\n"
    "                kind (cycles, light, dark, pulse), perturbed (yes inside the perturbation\n"
    "                window)\n"
    "  settings.txt  what made the results (made_by) and the warnings (warning), the run's\n"
    "                tolerances, schedule (with its lights-on times, lights_on_h), pulse,\n"
    "                perturbation and settings, as key = value lines\n"
    "  shifts.csv    with --control DIR: per output, the run's phase shift against the control\n"
    "                run in DIR, cycle by cycle after the pulse (advances positive)\n"
    "--cycle ends summary.csv's rows with the clock computed by simdriver-cycle's engine from the\n"
    "run's parameters and starting state, as simdriver-batch --cycle does: cycle_status\n"
    "(limit_cycle: a self-sustained rhythm; steady_state: it dies out), cycle_period_h,\n"
    "floquet_2, psi_h, psi_status and cycle_message.\n"
    "--describe prints the run's files as CSV and writes nothing: file, kind (input, values,\n"
    "peaks, troughs, time, light, integrated_light, integrated_dark), name (the output or\n"
    "state), unit (of values: amount, amount/h or fraction; h; light level), description.\n"
    "--out FILE writes summary.csv alone to FILE (- for standard output; a regular file is\n"
    "replaced whole, a FIFO or a device written straight through). RUN_DIR is locked as a run\n"
    "locks it: shared while it is read, exclusive when the files go into it; a run of\n"
    "simdriver there stops this. Options: --name VALUE or --name=VALUE; -h, --help, --version.\n"
    "\n"
    "example: simdriver-summary build/run-entrained\n";

// The flag says whether the option takes a value. An option added here also needs its own branch
// in run, since the last branch there takes whatever is left to be --cycles.
constexpr OptionSpec kOptions[] = {
    {"--cycles", true}, {"--out", true}, {"--into", true}, {"--control", true}, {"--describe", false},
    {"--cycle", false}};

// A directory held as a run holds its own: shared to read its files, exclusive to write
// into it; a run of simdriver there, or a writer, stops this one with the run's message.
class HeldDirectory {
 public:
  // Opens the directory itself, not a file in it, because flock works on an open descriptor and so
  // needs no lock file. A path that is no directory fails here with the system's reason.
  HeldDirectory(const std::string& dir, bool exclusive) : shown_(dir) {
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) throw Error(dir + ": " + std::strerror(errno));
    // LOCK_NB makes a held lock fail at once instead of waiting for the other run to end. Several
    // shared holders can read together; an exclusive one goes with no other.
    if (::flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) {
      // Under an exclusive lock, whatever bears the temporaries' prefix is a killed writer's.
      if (exclusive) remove_temporaries(fd_);
    } else if (errno == EWOULDBLOCK) {
      ::close(fd_);
      // A constructor that throws gets no destructor call, so the descriptor had to be closed by
      // hand before this.
      throw Error("another simdriver run is using this directory: " + dir);
    }
  }
  // Closing the descriptor also gives up the lock, so the object must outlive the reading or
  // writing it protects. Copying is deleted because two owners would close the same descriptor
  // twice.
  ~HeldDirectory() { ::close(fd_); }
  HeldDirectory(const HeldDirectory&) = delete;
  HeldDirectory& operator=(const HeldDirectory&) = delete;
  int fd() const { return fd_; }
  // Compares device and inode rather than text, so "run", "run/" and a symbolic link to it count
  // as one directory. A path that cannot be looked up gives false, which leaves the caller to open
  // it and report the error.
  bool same_as(const std::string& dir) const {
    struct stat a {}, b {};
    return ::fstat(fd_, &a) == 0 && ::stat(dir.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
  }

 private:
  std::string shown_;
  int fd_ = -1;
};

// A run directory's results must be there to be summarised.
void require_results(const std::string& dir) {
  struct stat st {};
  const std::string time = (dir.empty() ? std::string(".") : dir) + "/" + std::string(kTimeFile);
  // Only the presence of the time file is checked, not its contents; whether the recorded times
  // reach the run length is settled later, by summary_data_from_files.
  if (::lstat(time.c_str(), &st) != 0)
    throw Error("no results in " + dir + " (no " + std::string(kTimeFile) +
                " file): run simdriver there first");
}

// The files of the run in `dir` that a summary must never replace: its inputs, results and record.
std::vector<std::string> run_files(const std::string& dir, const PreparedInputs& prepared,
                                   const RunInputs& inputs) {
  std::vector<std::string> files;
  // With model name m in directory d this gives d/m.sts, d/m.prm and so on, whether or not the
  // files exist. An input kind missing from this list would not be refused as the target of --out.
  for (const char* ext : {".sts", ".prm", ".ldt", ".out", ".vals", ".int", ".ops"})
    files.push_back(dir + "/" + inputs.modelname + ext);
  // Result names depend on the run's outputs and states, so the run must be prepared before this
  // is called.
  for (const ResultName& n : result_names(prepared, inputs.OutputNames.names, inputs.States.names))
    files.push_back(dir + "/" + n.name);
  files.push_back(dir + "/" + std::string(kRunRecordName));
  return files;
}

// Returns 0 when everything is written. Failures leave as an Error, with status 2 for a wrong
// command line and 128 plus the signal number for an interrupt.
int run(int argc, char** argv) {
  analysis::SummaryOptions options;
  std::string dir, out, into, control;
  bool describe = false, with_cycle = false;
  const CommandLine line = parse_command_line(argc, argv, kOptions, "simdriver-summary");
  for (const auto& [arg, v] : line.options) {
    if (arg == "--out") {
      out = v;
    } else if (arg == "--into") {
      into = v;
    } else if (arg == "--control") {
      control = v;
    } else if (arg == "--describe") {
      describe = true;
    } else if (arg == "--cycle") {
      with_cycle = true;
    } else {
      options.cycles = cycles_option(v, "simdriver-summary");
    }
  }
  if (line.operands.empty()) throw Error("expected RUN_DIR (see simdriver-summary --help)", 2);
  if (line.operands.size() > 1) throw Error("expected one RUN_DIR (see simdriver-summary --help)", 2);
  dir = line.operands[0];
  // Checked before any directory is opened, so a contradictory command line fails without taking a
  // lock.
  if (!out.empty() && (!into.empty() || !control.empty()))
    throw Error("--out writes summary.csv alone; it goes with neither --into nor --control", 2);
  if (describe) {
    if (!out.empty() || !into.empty() || !control.empty() || with_cycle)
      throw Error("--describe writes nothing; it goes with no --out, --into, --control or --cycle", 2);
    // A shared lock is enough, as nothing is written. Results are not required here, unlike in the
    // other modes.
    const HeldDirectory held(dir, false);
    const MainInfo program = main_info(installed_search_directory());
    simdriver::Run run(program);
    prepare_as_recorded(run, program, dir);
    const std::string table = run_files_table(run);
    // Standard output is buffered, so a full disk may show only at the flush; both calls are
    // checked.
    if (std::fwrite(table.data(), 1, table.size(), stdout) != table.size() || std::fflush(stdout) != 0)
      throw Error(std::string("cannot write to standard output: ") + std::strerror(errno));
    return 0;
  }

  // Guards written_dir, out_temporary and the final renames. These three are declared before the
  // interrupt thread because its callback holds references to them, and locals are destroyed in
  // reverse order.
  std::mutex committing;
  // -1 means that no directory has been written to yet, so an early signal removes nothing.
  int written_dir = -1;
  std::string out_temporary;
  InterruptThread interrupts("simdriver-summary", nullptr, [&](int) -> std::string {
    // The renames in progress finish; the temporaries go.
    const std::lock_guard<std::mutex> lock(committing);
    if (written_dir >= 0) remove_temporaries(written_dir);
    if (!out_temporary.empty()) ::unlink(out_temporary.c_str());
    return "the summary's files, not written";
  });
  // Called after the files are written and before they are committed, the last point where
  // stopping leaves the old files as they were. An interrupt from the keyboard, signal 2, gives
  // status 130.
  const auto stop_if_interrupted = [&] {
    if (const int signal = interrupts.signal(); signal != 0)
      throw Error("interrupted; nothing written", 128 + signal);
  };

  // Tables that go into RUN_DIR itself need its exclusive lock; with --out the run is only read,
  // and other readers may share it.
  const bool into_run = out.empty() && (into.empty() || into == dir);
  const HeldDirectory run_dir(dir, into_run);
  // Each stays empty when its directory needs no lock of its own. Both last until run returns, so
  // their locks are still held during the commit.
  std::optional<HeldDirectory> target, theirs;
  if (out.empty() && !into_run && !run_dir.same_as(into)) target.emplace(into, true);
  // A second descriptor on the same directory would count as another holder and clash with this
  // program's own exclusive lock, so a control that is the run itself is not locked again.
  if (!control.empty() && !run_dir.same_as(control)) theirs.emplace(control, false);
  require_results(dir);
  if (!control.empty()) require_results(control);

  const MainInfo program = main_info(installed_search_directory());
  simdriver::Run run(program);
  const RecordedRun made = prepare_as_recorded(run, program, dir);
  const SummaryData data = summary_data_from_files(run, dir);
  std::vector<std::string> warnings = made.warnings();
  std::vector<std::string> control_warnings;
  // Without --control this stays empty and is not read, since shifts.csv is then not written.
  const SummaryData theirs_data =
      control.empty() ? SummaryData{}
                      : summary_data_from_directory(program, control, &control_warnings);
  for (const std::string& w : warnings)
    std::fprintf(stderr, "simdriver-summary: warning: %s: %s\n", dir.c_str(), w.c_str());
  for (const std::string& w : control_warnings) {
    // Control warnings join the run's own with a prefix naming their directory, so summary.csv and
    // settings.txt carry both kinds and a reader can tell them apart.
    warnings.push_back("--control " + control + ": " + w);
    std::fprintf(stderr, "simdriver-summary: warning: %s\n", warnings.back().c_str());
  }
  // The tolerances as the record states them (simdriver's own without a record).
  std::string csv = summary_preamble(run.settings(), options);
  // Provenance and warnings must come before the header of names, on "#" lines, so that readers
  // which skip comments still find the header first.
  csv += "# made by: " + made.made_by() + "\n";
  for (const std::string& w : warnings) csv += "# warning: " + w + "\n";
  std::vector<std::string> columns = summary_columns(data.states), ends;
  if (with_cycle) {
    CycleColumns cycle = default_cycle_columns(run.inputs());
    // Gives the engine the interrupt flag, so that a signal can reach its computation while it is
    // running.
    cycle.engine.stop_signal = &interrupts.flag();
    csv += cycle_preamble(cycle);
    for (const std::string& c : cycle_columns()) columns.push_back(c);
    // The clock belongs to the run, not to an output, so it is computed once and the same cells
    // end every row. With two outputs, both rows close with identical cells, in the order of the
    // columns just added.
    ends.assign(data.outputs.size(), cycle_cells(run, cycle));
  }
  bool first = true;
  for (const std::string& c : columns) {
    if (!first) csv += ',';
    first = false;
    csv += c;
  }
  csv += '\n';
  // Without --cycle, ends is empty and the rows stop after the summary's own columns, matching the
  // header.
  append_summary_rows(csv, "", data, options, ends);
  if (!out.empty()) {
    OutputFile file(out);
    // Refuses a FILE that is one of the run's own files before anything is written to it.
    file.refuse_inputs(run_files(dir, run.prepared_inputs(), run.inputs()));
    {
      const std::lock_guard<std::mutex> lock(committing);
      // The name is published under the mutex before writing starts, so a signal during the write
      // finds the temporary to remove.
      out_temporary = file.temporary();
    }
    file.write(csv);
    stop_if_interrupted();
    // Holding the mutex from here makes the interrupt callback wait until the commit is done and
    // the name cleared, so it cannot unlink the temporary halfway.
    const std::lock_guard<std::mutex> lock(committing);
    file.commit();
    out_temporary.clear();
    return 0;
  }
  {
    const std::lock_guard<std::mutex> lock(committing);
    // Set before the sink writes its first file, so temporaries are known to the interrupt
    // callback from the start.
    written_dir = target ? target->fd() : run_dir.fd();
  }
  ResultSink sink(into.empty() ? dir : into);
  sink.write_file("summary.csv", csv);
  sink.write_file("peaks.csv", peaks_table(data, options));
  sink.write_file("sections.csv", sections_table(data, options));
  sink.write_file("phases.csv", phases_table(data));
  sink.write_file("schedule.csv", schedule_table(run));
  // The key "warning" appears once per warning, so a reader of settings.txt must allow for a
  // repeated key.
  std::string settings = "made_by = " + made.made_by() + "\n";
  for (const std::string& w : warnings) settings += "warning = " + w + "\n";
  sink.write_file("settings.txt", settings + settings_text(run));
  if (!control.empty()) {
    // Shifts count from the end of the run's light pulse, or from its start without one.
    const std::optional<Window> pulse = pulse_window(run.environment(), run.tmax());
    // A pulse from 62 to 63.5 h makes the shifts count from 63.5; without a pulse they count from
    // 0.
    const double from = pulse ? pulse->end : 0;
    sink.write_file("shifts.csv", shifts_table(data, theirs_data, from, options));
  }
  stop_if_interrupted();
  // All files are renamed under one hold of the mutex, so a signal arriving now waits for the
  // whole set instead of removing temporaries between two renames.
  const std::lock_guard<std::mutex> lock(committing);
  sink.commit();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return simdriver::tool_main(argc, argv, "simdriver-summary", kUsage, run, 1);
}
