// The columns of a batch against a control run.
#include "batch/control.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "analysis/settled_shift.h"
#include "batch/csv.h"
#include "results/result_layout.h"
#include "platform/error.h"

namespace simdriver::batch {
namespace {

// Each output of a run is compared with the output of the same name in a control run, giving extra
// cells for the summary row. read_control loads the control directory once into peaks, period and
// last lights-on per output, and control_cells then sets a run against them. Both sides go through
// clock_of, so they should be given the same summary options. control_columns, control_preamble
// and control_cells describe the same columns and must change together.
struct Clock {
  std::vector<double> peaks;
  analysis::Summary summary;
};

// Output k's clock peaks (light-driven ones left out) and its summary, as the summary row has them.
Clock clock_of(const SummaryData& d, std::size_t k, const analysis::SummaryOptions& options) {
  // The turns are found once and serve both the peak list and the summary, so the two cannot
  // disagree on which peaks are light-driven.
  const analysis::Schedule schedule = analysis_schedule(d);
  const std::vector<analysis::Turn> turns =
      analysis::scheduled_turns(d.time, d.values[k], schedule, options.fraction);
  Clock c;
  for (const analysis::Turn& t : turns)
    if (t.kind == analysis::TurnKind::kPeak && !t.light_driven) c.peaks.push_back(t.time);
  c.summary = analysis::summarize_turns(d.time, d.values[k], schedule, turns, options);
  return c;
}

}  // namespace

ControlRun read_control(const MainInfo& program, const std::string& directory,
                        const analysis::SummaryOptions& options, double settle) {
  const std::string shown = "--control " + directory;
  // The descriptor exists to carry the lock. O_DIRECTORY makes a plain file fail here, and
  // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor and with it the
  // lock.
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw Error(shown + ": " + std::strerror(errno), 2);
  // Closing the descriptor drops the lock on every way out, throws included, so it is held until
  // the data have been read.
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close{fd};
  // A shared lock lets several batches read one control together but conflicts with an exclusive
  // holder, and LOCK_NB reports that at once instead of waiting. Only EWOULDBLOCK is treated as a
  // conflict.
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
    throw Error("another simdriver run is using this directory: " + directory, 2);
  // With an error_code, exists does not throw; a failed lookup reads as a missing file and gets
  // the same message.
  std::error_code ec;
  if (!std::filesystem::exists(directory + "/" + std::string(kTimeFile), ec))
    throw Error(shown + ": no results (no " + std::string(kTimeFile) +
                    " file): run simdriver there first, or keep the control with simdriver-batch --keep",
                2);
  const SummaryData d = summary_data_from_directory(program, directory);
  if (!d.ok) throw Error(shown + ": " + d.message, 2);
  ControlRun control{directory, settle, {}};
  for (std::size_t k = 0; k < d.outputs.size(); ++k) {
    ControlRun::Output o{d.outputs[k], {}, {}, {}};
    // An output with values that are not finite keeps its name but no period, so control_cells
    // reports that it has no period and not that it is unrecorded.
    if (first_not_finite(d, k).empty()) {
      Clock c = clock_of(d, k, options);
      o.peaks = std::move(c.peaks);
      // The free-running period is preferred, and the general one is used only when there is none;
      // tau stays empty if both are.
      o.tau = c.summary.period_free_h ? c.summary.period_free_h : c.summary.period_h;
      o.last_lights_on = c.summary.last_lights_on_h;
    }
    control.outputs.push_back(std::move(o));
  }
  return control;
}

std::vector<std::string> control_columns() {
  // control_cells writes its values in exactly this order.
  return {"pulse_ct_h",     "shift_h",      "shift_status",     "shift_cycles",
          "shift_change_h", "last_shift_h", "previous_shift_h", "shift_reason"};
}

std::string control_preamble(const ControlRun& control) {
  std::string text = "# against the control run ";
  append_field(text, control.directory);
  text += " (its period tau: period_free_h, else period_h, per output; settled within " +
          number_cell(control.settle) + " h):\n";
  return text +
         "# pulse_ct_h: the CT of the run's light pulse start, 24 (t - the control's last_lights_on_h) /"
         " tau mod 24. Shifts: per control peak after the pulse (from the run's start without one),"
         " the control's peak minus the run's nearest, folded into (-tau/2, tau/2], advances"
         " positive; shift_cycles of them. shift_status settled when at least " +
         std::to_string(analysis::kSettleCycles) +
         " were read, the last two agree within the bound (shift_change_h) and the run's last two"
         " periods lie within it of tau; then shift_h is the last shift. unsettled: shift_h blank,"
         " last_shift_h and previous_shift_h the last two, shift_reason why. none: no shift.\n";
}

std::vector<std::string> control_cells(const SummaryData& run, const ControlRun& control,
                                       const analysis::SummaryOptions& options) {
  // Each cell string starts with a comma because it continues an existing row, so eight commas
  // make eight empty fields and keep the columns aligned.
  const std::string blank(control_columns().size(), ',');
  std::vector<std::string> cells(run.outputs.size(), blank);
  if (!run.ok) return cells;
  // The pulse: the light pulse's sections, as the run's schedule makes them.
  std::optional<double> pulse_start, pulse_end;
  for (const RunSection& s : run.sections) {
    if (s.rule != LightRule::kPulse) continue;
    // The start is that of the first pulse section and the end that of the last: sections 60 to 61
    // and 61 to 62 give 60 and 62.
    if (!pulse_start) pulse_start = s.start;
    pulse_end = s.end;
  }
  for (std::size_t k = 0; k < run.outputs.size(); ++k) {
    if (!first_not_finite(run, k).empty()) continue;
    const ControlRun::Output* theirs = nullptr;
    // Outputs are matched by name, since the control may record them in another order or lack
    // some.
    for (const ControlRun::Output& o : control.outputs)
      if (o.name == run.outputs[k]) theirs = &o;
    std::optional<double> ct;
    analysis::SettledShift s;
    if (theirs == nullptr) {
      s.reason = "the control does not record " + run.outputs[k];
    } else if (!theirs->tau) {
      s.reason = "the control's " + run.outputs[k] + " has no period";
    } else {
      // The pulse's CT needs the control's last lights-on, but the shift does not, so the shift is
      // still computed when ct stays blank.
      if (pulse_start && theirs->last_lights_on)
        ct = analysis::circadian_time(*pulse_start, *theirs->last_lights_on, *theirs->tau);
      // Without a pulse, control peaks are compared from time 0. The period and the bound are the
      // control's, so every run is measured on the same scale.
      s = analysis::settled_shift(theirs->peaks, clock_of(run, k, options).peaks, pulse_end.value_or(0),
                                  *theirs->tau, control.settle);
    }
    std::string& c = cells[k];
    c.clear();
    // An empty optional still writes its comma, which keeps later values under their headings.
    for (const std::optional<double> v : {ct, s.shift()}) c += ',' + number_cell(v);
    c += ',';
    c += analysis::settling_name(s.settling);
    c += ',' + std::to_string(s.cycles);
    for (const std::optional<double> v : {s.change, s.last, s.previous}) c += ',' + number_cell(v);
    c += ',';
    append_field(c, s.reason);
  }
  return cells;
}

}  // namespace simdriver::batch
