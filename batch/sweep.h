// The runs of a sweep: read from a CSV file of run identifiers and values, or made as the
// Cartesian product of grids, then shared out between shards.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "driver/run.h"

namespace simdriver::batch {

struct SweepRun {
  std::string id;
  // The values as given: the sweep file's texts, or a grid's numbers as the shortest text
  // that reads back as the same double. Each applies to the column of its position.
  std::vector<std::string> cells;
  std::vector<Setting> settings;
  std::size_t row = 0;  // 1-based, in the whole sweep
};

// One grid: count values of `name` from start to stop, both included, evenly spaced or, with
// log, spaced evenly in the logarithm.
struct GridAxis {
  std::string name;
  double start = 0;
  double stop = 0;
  long count = 1;
  bool log = false;
  // Value i of the axis, always finite: the ends are the given numbers themselves, the values
  // between them rounded to 15 significant digits, so that each is run and written as the
  // short decimal it stands for (0.15, not 0.15000000000000002).
  double value(long i) const;
};

// The most runs one sweep makes: each grid's count and their product are checked against it
// before anything is built, and a grid's runs are made one at a time as they are taken.
inline constexpr std::size_t kMaxRuns = 1'000'000'000;

// The runs of a sweep: a sweep file's rows, or a grid's points made when asked for, or a
// shard of either (rows first + 1, first + 1 + step, ...).
struct Sweep {
  std::vector<std::string> columns;  // the names swept, in column order
  std::vector<SweepRun> runs;        // a sweep file's rows, all of them
  std::vector<GridAxis> axes;        // or a grid's axes, when `runs` is not used
  std::size_t first = 0;
  std::size_t step = 1;

  // The number of runs, of this shard.
  std::size_t size() const;
  // Run i (0-based) of this shard.
  SweepRun run(std::size_t i) const;

 private:
  std::size_t whole() const;
};

// Reads a sweep file: a header row "run,<name>,...", then one row per run, its identifier and
// one finite decimal number per named column. Every name must be a state, a parameter or an
// environment value of `inputs`; the identifiers must be distinct and usable as a directory
// name. Throws Error "<file>:<line>:<column>: ..." at the first problem; nothing runs then.
Sweep read_sweep(const std::string& path, const RunInputs& inputs);
Sweep parse_sweep(std::string_view text, std::string_view display_name, const RunInputs& inputs);

// A sweep given as a table by a program rather than read from a file: `columns` named as a
// sweep file's header is, `values[c][r]` column c's value in run r, `ids` the runs'
// identifiers (none: "1", "2", ...). Checked as a sweep file is; a cell is the shortest text
// that reads back as its value. InputError "column <name>: ...", "run <id>: ..." at the first
// problem, with no file.
Sweep table_sweep(const std::vector<std::string>& columns, const std::vector<std::string>& ids,
                  const std::vector<std::vector<double>>& values, const RunInputs& inputs);

// "name=start:stop:count[:log]", as --grid gives it.
GridAxis parse_grid(std::string_view spec, const RunInputs& inputs);

// Every combination of the axes' values, the last axis varying fastest; runs "1", "2", ...
// Refuses a name given twice, and more than kMaxRuns runs, before making any.
Sweep grid_sweep(const std::vector<GridAxis>& axes);

// The sweep as a sweep file would hold it: its header line, and each run's line.
std::string sweep_header(const Sweep& sweep);
std::string sweep_line(const SweepRun& run);
std::string sweep_text(const Sweep& sweep);

// Shard k of n (1 <= k <= n): rows k, k + n, k + 2n, ... of the sweep, in order.
Sweep shard(const Sweep& sweep, long k, long n);

}  // namespace simdriver::batch
