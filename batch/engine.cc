// The batch engine: a pool of threads taking runs in turn, and the summary written in order.
#include "batch/engine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "batch/csv.h"
#include "batch/summary.h"
#include "results/atomic_write.h"
#include "inputs/dataread.h"
#include "platform/error.h"

namespace simdriver::batch {
namespace {

namespace fs = std::filesystem;

using Clock = std::chrono::steady_clock;

// A kept run's directory: the base's input files, the run's settings appended to its .vals,
// so that simdriver started there makes the same run.
void keep_inputs(const std::string& base, const RunInputs& inputs, const SweepRun& run,
                 const std::string& dir, ResultSink& sink) {
  fs::create_directories(dir);
  for (const char* ext : {".sts", ".prm", ".ldt", ".out", ".vals", ".int", ".ops"}) {
    const std::string name = inputs.modelname + ext;
    const fs::path from = fs::path(base.empty() ? "." : base) / name;
    std::error_code ec;
    std::string text;
    if (fs::is_regular_file(from, ec)) text = read_file_contents(from.string());
    if (std::string(ext) == ".vals") {
      if (!text.empty() && text.back() != '\n') text += '\n';
      for (std::size_t c = 0; c < run.cells.size(); ++c)
        text += run.settings[c].name + "=" + run.cells[c] + "\n";
    } else if (!fs::is_regular_file(from, ec)) {
      continue;
    }
    sink.write_file(name, text);
  }
}

std::string run_rows(const MainInfo& program, const RunInputs& inputs, const std::string& base,
                     const SweepRun& r, const BatchOptions& options, bool& failed,
                     std::vector<Warning>& warnings) {
  std::string prefix;
  append_field(prefix, r.id);
  prefix += ',';
  for (const std::string& cell : r.cells) {
    append_field(prefix, cell);
    prefix += ',';
  }
  RunSettings settings = options.settings;
  settings.display = false;
  std::optional<SummaryData> data;
  try {
    Run run(program, settings);
    run.prepare(inputs, r.settings);
    warnings = run.warnings();
    run.integrate();
    data = summary_data(run, run.failed(), run.failed() ? run.failure_message() : "");
    if (!options.keep.empty()) {
      const std::string dir = options.keep + "/" + r.id;
      ResultSink sink(dir);
      // A kept directory is new: no earlier results to keep across a crash, and a flush of
      // the whole file system per run would cost more than the run.
      sink.set_flush(ResultSink::Flush::kNone);
      keep_inputs(base, inputs, r, dir, sink);
      run.write(sink);
    }
  } catch (const std::bad_alloc&) {
    data = failed_summary_data(inputs, "out of memory");
  } catch (const std::exception& e) {
    data = failed_summary_data(inputs, e.what());
  }
  std::string rows;
  try {
    append_summary_rows(rows, prefix, *data, options.summary);
  } catch (const std::exception& e) {
    // An exception must not leave a worker thread, which would end the whole batch.
    rows.clear();
    data = failed_summary_data(inputs, std::string("the summary failed: ") + e.what());
    append_summary_rows(rows, prefix, *data, options.summary);
  }
  failed = !data->ok;
  return rows;
}

// Runs done so far, their rate and the time left, on stderr.
class Progress {
 public:
  Progress(BatchOptions::Progress kind, std::size_t total) : kind_(kind), total_(total) {}

  void show(std::size_t done, bool last) {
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
};

}  // namespace

std::string summary_header(const Sweep& sweep, const RunInputs& inputs) {
  std::string header = "run";
  for (const std::string& c : sweep.columns) {
    header += ',';
    append_field(header, c);
  }
  for (const std::string& c : summary_columns(selected_states(inputs))) {
    header += ',';
    append_field(header, c);
  }
  return header + "\n";
}

BatchResult run_batch(const MainInfo& program, const RunInputs& inputs, const std::string& base,
                      const Sweep& sweep, const BatchOptions& options, std::FILE* out) {
  const std::string header = summary_header(sweep, inputs);
  if (std::fwrite(header.data(), 1, header.size(), out) != header.size())
    throw Error("cannot write the summary");

  const std::size_t n = sweep.runs.size();
  std::vector<std::optional<std::string>> rows(n);
  std::vector<char> failed(n, 0);
  std::mutex mutex;
  std::condition_variable ready;
  std::vector<std::pair<Warning, std::size_t>> warned;
  std::atomic<std::size_t> next{0}, completed{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < n;) {
      bool run_failed = false;
      std::vector<Warning> run_warnings;
      std::string text =
          run_rows(program, inputs, base, sweep.runs[i], options, run_failed, run_warnings);
      {
        std::lock_guard<std::mutex> lock(mutex);
        rows[i] = std::move(text);
        failed[i] = run_failed;
        for (const Warning& w : run_warnings) {
          auto it = std::find_if(warned.begin(), warned.end(),
                                 [&](const auto& seen) { return seen.first == w; });
          if (it == warned.end()) {
            warned.emplace_back(w, 1);
          } else {
            ++it->second;
          }
        }
      }
      completed.fetch_add(1);
      ready.notify_one();
    }
  };
  const unsigned jobs = std::max(1u, std::min<unsigned>(options.jobs, std::max<std::size_t>(n, 1)));
  std::vector<std::thread> threads;
  for (unsigned j = 0; j < jobs; ++j) threads.emplace_back(work);

  // Rows go out in order, each as soon as those before it are out.
  Progress progress(options.progress, n);
  BatchResult result;
  result.runs = n;
  bool write_failed = false;
  for (std::size_t i = 0; i < n; ++i) {
    std::string text;
    {
      std::unique_lock<std::mutex> lock(mutex);
      while (!rows[i]) {
        ready.wait_for(lock, std::chrono::milliseconds(200));
        lock.unlock();
        progress.show(completed.load(), false);
        lock.lock();
      }
      text = std::move(*rows[i]);
      rows[i].reset();
      if (failed[i]) ++result.failed;
    }
    if (!write_failed && std::fwrite(text.data(), 1, text.size(), out) != text.size())
      write_failed = true;
    progress.show(std::max(completed.load(), i + 1), i + 1 == n);
  }
  for (std::thread& t : threads) t.join();
  if (write_failed || std::fflush(out) != 0) throw Error("cannot write the summary");
  result.warnings = std::move(warned);
  return result;
}

}  // namespace simdriver::batch
