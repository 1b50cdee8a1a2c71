// The batch engine: a pool of threads taking runs in turn, and the summary written in order.
#include "batch/engine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "batch/csv.h"
#include "batch/summary.h"
#include "inputs/dataread.h"
#include "inputs/text_scan.h"
#include "inputs/warnings.h"
#include "platform/error.h"
#include "results/atomic_write.h"
#include "results/number_format.h"
#include "results/run_directory.h"

namespace simdriver::batch {
namespace {

using Clock = std::chrono::steady_clock;

// Rows done ahead of the first row not yet written, at most: a slow run holds up the
// summary's order, not the machine's memory.
constexpr std::size_t kAheadPerJob = 64;
constexpr std::size_t kAheadAtLeast = 1024;

// A kept run's directory, DIR/<run>, open and locked as a run directory is: made when
// missing, refused when it is a symbolic link or not a directory, and swept of the
// temporaries that a killed batch or run left in it.
class KeptDirectory {
 public:
  KeptDirectory(const std::string& keep, const std::string& id) : shown_(keep + "/" + id) {
    const int parent = ::open(keep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) fail(std::strerror(errno));
    fresh_ = ::mkdirat(parent, id.c_str(), 0777) == 0;
    const int made = errno;
    fd_ = ::openat(parent, id.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int opened = errno;
    struct stat st {};
    const bool link = fd_ < 0 && ::fstatat(parent, id.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISLNK(st.st_mode);
    ::close(parent);
    if (link) fail("it is a symbolic link, which the run's files would follow out");
    if (fd_ < 0) fail(std::strerror(!fresh_ && made != EEXIST ? made : opened));
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) fail("another simdriver run is using this directory");
    } else {
      remove_temporaries(fd_);
    }
  }
  ~KeptDirectory() {
    if (fd_ >= 0) ::close(fd_);
  }
  KeptDirectory(const KeptDirectory&) = delete;
  KeptDirectory& operator=(const KeptDirectory&) = delete;

  // The directory as the writer reaches it: through the descriptor, never by its name again.
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }
  const std::string& shown() const { return shown_; }
  bool fresh() const { return fresh_; }
  // A message of the writer, with the directory as the user knows it.
  std::string reworded(std::string message) const {
    const std::string by_fd = path();
    for (std::size_t at; (at = message.find(by_fd)) != std::string::npos;)
      message.replace(at, by_fd.size(), shown_);
    return message;
  }

 private:
  [[noreturn]] void fail(const std::string& why) const {
    throw Error("cannot keep the run in " + shown_ + ": " + why);
  }
  std::string shown_;
  int fd_ = -1;
  bool fresh_ = false;
};

// Writes a kept run: the input files as read when the batch began, the run's settings
// appended to its .vals so that simdriver started there makes the same run, and its result
// files, all in one commit.
void keep_run(const BatchOptions& options, const SweepRun& r, Run& run) {
  struct Guard {
    KeptWrites* writes;
    explicit Guard(KeptWrites* w) : writes(w) {
      if (writes != nullptr) writes->enter();
    }
    ~Guard() {
      if (writes != nullptr) writes->leave();
    }
  } guard(options.kept_writes);
  const KeptDirectory dir(options.keep, r.id);
  try {
    ResultSink sink(dir.path());
    // A new directory has no earlier results to keep across a crash, and a flush of the
    // whole file system per run would cost more than the run.
    if (dir.fresh()) sink.set_flush(ResultSink::Flush::kNone);
    // The record names the kept files as the run directory's: those a run there would read.
    RunRecord record = run.record("simdriver-batch");
    const auto kept = [&](const std::string& name, const std::string& text) {
      sink.write_file(name, text);
      RecordedInput entry{name, sha256_hex(text), text.size(), ""};
      for (RecordedInput& in : record.inputs)
        if (in.name == name) in = entry;
    };
    for (const auto& [name, text] : options.kept_inputs) {
      if (name != run.inputs().modelname + ".vals") {
        kept(name, text);
        continue;
      }
      std::string vals = text;
      if (!vals.empty() && vals.back() != '\n') vals += '\n';
      for (std::size_t c = 0; c < r.cells.size(); ++c) vals += r.settings[c].name + "=" + r.cells[c] + "\n";
      kept(name, vals);
    }
    run.write(sink, &record);
  } catch (const Error& e) {
    throw Error(dir.reworded(e.what()));
  }
}

struct RunOutcome {
  std::string rows;
  bool failed = false;
  bool done = true;  // false: stopped by an interrupt, left out of the summary
  std::vector<Warning> warnings;
};

RunOutcome run_rows(const MainInfo& program, const RunInputs& inputs, const SweepRun& r,
                    const BatchOptions& options) {
  RunOutcome outcome;
  std::string prefix;
  append_field(prefix, r.id);
  prefix += ',';
  for (const std::string& cell : r.cells) {
    append_field(prefix, cell);
    prefix += ',';
  }
  RunSettings settings = options.settings;
  settings.display = false;
  settings.stop_signal = options.stop;
  settings.max_rows = options.max_rows;
  settings.max_seconds = options.max_seconds;
  std::optional<SummaryData> data;
  std::string cycle_ends = options.cycle ? blank_cycle_cells() : "";
  try {
    Run run(program, settings);
    run.prepare(inputs, r.settings);
    outcome.warnings = run.warnings();
    if (options.cycle) {
      try {
        cycle_ends = cycle_cells(run, *options.cycle);
      } catch (const Error& e) {
        // Stopped by an interrupt: the run is left out, as one stopped in its integration.
        if (e.exit_status() == 1) throw;
        outcome.done = false;
        return outcome;
      }
    }
    // A run that cannot fit in its rows fails now rather than after filling them.
    const double fewest_rows = std::ceil(run.tmax() / settings.MaxStep);
    if (options.max_rows != 0 && fewest_rows > static_cast<double>(options.max_rows)) {
      data = failed_summary_data(
          inputs, "the run of " + number_text(run.tmax()) + " hours needs at least " +
                      number_text(fewest_rows) + " rows at steps of at most " +
                      number_text(settings.MaxStep) + " h, more than its limit of " +
                      std::to_string(options.max_rows) + " recorded rows (--max-rows)");
    } else {
      run.integrate();
      if (run.interrupted_by() != 0) {
        outcome.done = false;
        return outcome;
      }
      std::string message = run.failed() ? run.failure_message() : "";
      if (run.limit_passed())
        message += run.recording().NextRow >= options.max_rows && options.max_rows != 0 ? " (--max-rows)"
                                                                                    : " (--max-run-time)";
      data = summary_data(run, run.failed(), message);
      if (!options.keep.empty()) keep_run(options, r, run);
    }
  } catch (const std::bad_alloc&) {
    data = failed_summary_data(inputs, "out of memory");
  } catch (const std::exception& e) {
    data = failed_summary_data(inputs, e.what());
  }
  const auto append_rows = [&] {
    std::vector<std::string> ends =
        options.control ? control_cells(*data, *options.control, options.summary) : std::vector<std::string>{};
    if (options.cycle) {
      ends.resize(data->outputs.size());
      for (std::string& e : ends) e += cycle_ends;
    }
    append_summary_rows(outcome.rows, prefix, *data, options.summary, ends);
  };
  try {
    append_rows();
  } catch (const std::exception& e) {
    // An exception must not leave a worker thread, which would end the whole batch.
    outcome.rows.clear();
    data = failed_summary_data(inputs, std::string("the summary failed: ") + e.what());
    append_rows();
  }
  outcome.failed = !data->ok;
  return outcome;
}

// Runs done so far, their rate and the time left, on stderr.
class Progress {
 public:
  Progress(const BatchOptions& options, std::size_t total)
      : kind_(options.progress), total_(total), report_(options.on_progress) {}

  void show(std::size_t done, bool last) {
    if (report_) report_(done, total_);
    if (kind_ == BatchOptions::Progress::kNone || total_ == 0) return;
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    const double left = rate > 0 ? static_cast<double>(total_ - done) / rate : 0;
    if (kind_ == BatchOptions::Progress::kBar) {
      const std::size_t width = 30, filled = width * done / total_;
      std::fprintf(stderr, "\r[%s%s] %zu/%zu runs, %.1f runs/s, %.0f s left  ",
                   std::string(filled, '#').c_str(), std::string(width - filled, '.').c_str(),
                   done, total_, rate, left);
      if (last) std::fputc('\n', stderr);
      std::fflush(stderr);
      return;
    }
    const std::size_t tenth = done * 10 / total_;
    if (tenth <= reported_) return;
    reported_ = tenth;
    std::fprintf(stderr, "simdriver-batch: %zu of %zu runs done (%zu%%), %.1f runs/s, about %.0f s left\n",
                 done, total_, done * 100 / total_, rate, left);
  }

 private:
  BatchOptions::Progress kind_;
  std::size_t total_;
  std::size_t reported_ = 0;
  Clock::time_point start_ = Clock::now();
  const std::function<void(std::size_t, std::size_t)>& report_;
};

// The run of `sweep` with identifier `id`, if it has one.
std::optional<std::size_t> index_of(const Sweep& sweep, const std::string& id) {
  if (sweep.axes.empty()) {
    for (std::size_t i = 0; i < sweep.size(); ++i)
      if (sweep.run(i).id == id) return i;
    return std::nullopt;
  }
  int row = 0;
  if (parse_integer(id, row) != IntegerText::kValid || row < 1 || std::to_string(row) != id)
    return std::nullopt;
  const auto r = static_cast<std::size_t>(row) - 1;
  if (r < sweep.first || (r - sweep.first) % sweep.step != 0) return std::nullopt;
  const std::size_t i = (r - sweep.first) / sweep.step;
  return i < sweep.size() ? std::optional<std::size_t>(i) : std::nullopt;
}

}  // namespace

void KeptWrites::enter() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return !ending_; });
  ++active_;
}

void KeptWrites::leave() {
  std::lock_guard<std::mutex> lock(mutex_);
  --active_;
  changed_.notify_all();
}

void KeptWrites::end() {
  std::unique_lock<std::mutex> lock(mutex_);
  ending_ = true;
  changed_.wait(lock, [&] { return active_ == 0; });
}

std::string summary_header(const Sweep& sweep, const RunInputs& inputs, const ControlRun* control,
                           const CycleColumns* cycle) {
  std::string header = "run";
  std::vector<std::string> columns = sweep.columns;
  for (const std::string& c : summary_columns(selected_states(inputs))) columns.push_back(c);
  if (control != nullptr)
    for (const std::string& c : control_columns()) columns.push_back(c);
  if (cycle != nullptr)
    for (const std::string& c : cycle_columns()) columns.push_back(c);
  for (const std::string& c : columns) {
    header += ',';
    append_field(header, c);
  }
  return header + "\n";
}

std::string batch_preamble(const BatchOptions& options) {
  return summary_preamble(options.settings, options.summary) +
         (options.control ? control_preamble(*options.control) : "") +
         (options.cycle ? cycle_preamble(*options.cycle) : "");
}

std::unordered_map<std::string, std::string> done_runs(std::string_view text, const std::string& file,
                                                       const Sweep& sweep, const RunInputs& inputs,
                                                       const BatchOptions& options) {
  // The '#' lines before the header are the preamble; the "# partial" line, and any other
  // comment, is no row.
  std::string preamble, rows;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    end = end == std::string_view::npos ? text.size() : end + 1;
    if (text[at] != '#') {
      rows.append(text.substr(at, end - at));
    } else if (rows.empty()) {
      preamble.append(text.substr(at, end - at));
    }
    at = end;
  }
  const std::vector<Record> records = read_records(rows, file);
  const std::string header = summary_header(sweep, inputs, options.control, options.cycle);
  const auto line_of = [](const Record& r) {
    std::string line;
    for (std::size_t f = 0; f < r.fields.size(); ++f) {
      if (f > 0) line += ',';
      append_field(line, r.fields[f]);
    }
    return line + "\n";
  };
  if (records.empty() || line_of(records.front()) != header)
    throw Error("--resume " + file + ": not a summary of this batch (its header differs)");
  // Rows made at other tolerances or over other cycles would be other numbers under this
  // summary's preamble.
  if (preamble != batch_preamble(options))
    throw Error("--resume " + file +
                ": made with other tolerances, step limit, --cycles, control or --cycle than this batch (its '#' "
                "lines differ); give the options it was made with");
  std::unordered_map<std::string, std::string> done;
  for (std::size_t k = 1; k < records.size(); ++k) {
    const Record& r = records[k];
    const std::optional<std::size_t> i = index_of(sweep, r.fields[0]);
    const std::size_t swept = sweep.columns.size();
    bool same = i && r.fields.size() > swept;
    if (same) {
      const SweepRun run = sweep.run(*i);
      for (std::size_t c = 0; c < swept && same; ++c) same = r.fields[c + 1] == run.cells[c];
    }
    if (!same)
      throw Error("--resume " + file + " line " + std::to_string(r.line) + ": run " +
                  quoted(r.fields[0]) + " is not a run of this sweep with these values");
    done[r.fields[0]] += line_of(r);
  }
  return done;
}

std::vector<std::string> warning_report(const BatchResult& result,
                                        const std::vector<Warning>& base_warnings, bool counts) {
  std::vector<std::string> lines;
  for (const auto& [warning, runs] : result.warnings) {
    const bool base_too =
        std::find(base_warnings.begin(), base_warnings.end(), warning) != base_warnings.end();
    if (counts) {
      lines.push_back("warning-count " + std::to_string(runs) + (base_too ? " 1 " : " 0 ") +
                      warning_line(warning));
    } else if (base_too || runs == result.runs) {
      lines.push_back(warning_line(warning));
    } else {
      lines.push_back(warning_line(warning) + " (in " + std::to_string(runs) + " of " +
                      std::to_string(result.runs) + " runs)");
    }
  }
  return lines;
}

BatchResult run_batch(const MainInfo& program, const RunInputs& inputs, const Sweep& sweep,
                      const BatchOptions& options, OutputFile& out) {
  struct ToFile final : SummaryOut {
    OutputFile& file;
    explicit ToFile(OutputFile& f) : file(f) {}
    void write(const std::string& text) override { file.write(text); }
    void flush() override { file.flush(); }
  } to_file(out);
  return run_batch(program, inputs, sweep, options, to_file);
}

BatchResult run_batch(const MainInfo& program, const RunInputs& inputs, const Sweep& sweep,
                      const BatchOptions& options, SummaryOut& out) {
  out.write(batch_preamble(options) + summary_header(sweep, inputs, options.control, options.cycle));
  // A full disk or a closed pipe shows now, before any run.
  out.flush();

  const std::size_t n = sweep.size();
  std::mutex mutex;
  std::optional<std::string> stopped_by;  // guarded by mutex
  const auto stopped = [&] {
    return (options.stop != nullptr && options.stop->load() != 0) || stopped_by.has_value();
  };
  std::condition_variable changed;
  std::map<std::size_t, RunOutcome> outcomes;  // done, not yet written
  std::vector<std::pair<Warning, std::size_t>> warned;
  std::size_t next = 0, written = 0, completed = 0;
  const std::size_t ahead = std::max(kAheadAtLeast, kAheadPerJob * std::max(1u, options.jobs));
  auto work = [&] {
    for (;;) {
      std::size_t i = 0;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return next >= n || stopped() || next < written + ahead; });
        if (next >= n || stopped()) return;
        i = next++;
      }
      // An exception must not leave a worker thread, which would end the process: what
      // cannot even be kept as a failed row (memory exhausted, say) stops the batch, as an
      // interrupt does, with the rows done so far.
      const auto stop_batch = [&](const std::exception& e) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!stopped_by) {
          try {
            stopped_by = dynamic_cast<const std::bad_alloc*>(&e) != nullptr ? "out of memory" : e.what();
          } catch (const std::bad_alloc&) {
          }
          if (!stopped_by) stopped_by.emplace();  // an empty reason still stops it
        }
        changed.notify_all();
      };
      try {
        const SweepRun run = sweep.run(i);
        RunOutcome outcome;
        const auto resumed = options.done != nullptr
                                 ? options.done->find(run.id)
                                 : std::unordered_map<std::string, std::string>::const_iterator();
        if (options.done != nullptr && resumed != options.done->end()) {
          outcome.rows = resumed->second;
        } else {
          outcome = run_rows(program, inputs, run, options);
        }
        std::lock_guard<std::mutex> lock(mutex);
        for (const Warning& w : outcome.warnings) {
          auto it = std::find_if(warned.begin(), warned.end(), [&](const auto& seen) { return seen.first == w; });
          if (it == warned.end()) {
            warned.emplace_back(w, 1);
          } else {
            ++it->second;
          }
        }
        outcomes.emplace(i, std::move(outcome));
        ++completed;
        changed.notify_all();
      } catch (const std::exception& e) {
        stop_batch(e);
        return;
      }
    }
  };

  const unsigned wanted = static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(options.jobs, n)));
  std::vector<std::thread> threads;
  for (unsigned j = 0; j < wanted; ++j) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error& e) {
      if (threads.empty()) throw Error(std::string("cannot start a thread for the runs: ") + e.what());
      std::fprintf(stderr,
                   "simdriver-batch: warning: %zu of %u threads started (%s); the runs go on %zu at a time\n",
                   threads.size(), wanted, e.what(), threads.size());
      break;
    }
  }

  // Should this thread fail below, the workers stop and are joined before it unwinds: a
  // joinable thread destroyed would end the process.
  struct StopOnUnwind {
    std::vector<std::thread>& threads;
    std::mutex& mutex;
    std::condition_variable& changed;
    std::optional<std::string>& stopped_by;
    ~StopOnUnwind() {
      if (std::none_of(threads.begin(), threads.end(), [](const std::thread& t) { return t.joinable(); }))
        return;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (!stopped_by) stopped_by.emplace();
      }
      changed.notify_all();
      for (std::thread& t : threads)
        if (t.joinable()) t.join();
    }
  } stop_on_unwind{threads, mutex, changed, stopped_by};

  // Rows go out in order, each as soon as those before it are out.
  Progress progress(options, n);
  BatchResult result;
  result.runs = n;
  std::optional<Error> write_error;
  const auto put = [&](const RunOutcome& o) {
    if (!o.done) return;
    ++result.written;
    if (o.failed) ++result.failed;
    if (write_error) return;
    try {
      out.write(o.rows);
    } catch (const Error& e) {
      write_error = e;
    }
  };
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (written < n && !stopped()) {
      const auto at = outcomes.find(written);
      if (at == outcomes.end()) {
        changed.wait_for(lock, std::chrono::milliseconds(200));
        const std::size_t done = completed;
        lock.unlock();
        progress.show(done, false);
        lock.lock();
        continue;
      }
      const RunOutcome o = std::move(at->second);
      outcomes.erase(at);
      ++written;
      changed.notify_all();
      lock.unlock();
      put(o);
      progress.show(std::max(completed, written), written == n);
      lock.lock();
    }
  }
  changed.notify_all();
  for (std::thread& t : threads) t.join();
  if (written < n) {
    // Interrupted: every run done goes in, in row order, the gaps left for a resumed batch.
    for (auto& [i, o] : outcomes) put(o);
    if (options.stop != nullptr) result.interrupted = options.stop->load();
    if (stopped_by) result.stopped_by = stopped_by->empty() ? "a run could not be recorded" : *stopped_by;
    if (options.progress == BatchOptions::Progress::kBar) std::fputc('\n', stderr);
  }
  if (write_error) throw *write_error;
  result.warnings = std::move(warned);
  return result;
}

}  // namespace simdriver::batch
