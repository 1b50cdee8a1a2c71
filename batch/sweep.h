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

struct Sweep {
  std::vector<std::string> columns;  // the names swept, in column order
  std::vector<SweepRun> runs;
};

// Reads a sweep file: a header row "run,<name>,...", then one row per run, its identifier and
// one finite decimal number per named column. Every name must be a state, a parameter or an
// environment value of `inputs`; the identifiers must be distinct and usable as a directory
// name. Throws Error "<file>:<line>:<column>: ..." at the first problem; nothing runs then.
Sweep read_sweep(const std::string& path, const RunInputs& inputs);
Sweep parse_sweep(std::string_view text, std::string_view display_name, const RunInputs& inputs);

// One grid: count values of `name` from start to stop, both included, evenly spaced or, with
// log, spaced evenly in the logarithm.
struct GridAxis {
  std::string name;
  double start = 0;
  double stop = 0;
  long count = 1;
  bool log = false;
};

// "name=start:stop:count[:log]", as --grid gives it.
GridAxis parse_grid(std::string_view spec, const RunInputs& inputs);

// Every combination of the axes' values, the last axis varying fastest; runs "1", "2", ...
// The values between start and stop are rounded to 15 significant digits, so that each is
// run and written as the short decimal it stands for (0.15, not 0.15000000000000002).
Sweep grid_sweep(const std::vector<GridAxis>& axes);

// The sweep as a sweep file would hold it.
std::string sweep_text(const Sweep& sweep);

// Shard k of n (1 <= k <= n): rows k, k + n, k + 2n, ... of the sweep, in order.
Sweep shard(const Sweep& sweep, long k, long n);

}  // namespace simdriver::batch
