// Sweep files, grids and shards.
#include "batch/sweep.h"

#include <cmath>
#include <set>

#include "batch/csv.h"
#include "inputs/dataread.h"
#include "inputs/text_scan.h"
#include "platform/error.h"

namespace simdriver::batch {
namespace {

// A run's identifier names its directory under --keep: one plain name.
bool usable_identifier(const std::string& id) {
  if (id.empty() || id == "." || id == ".." || id.size() > 200) return false;
  for (const char c : id) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

[[noreturn]] void fail_at(std::string_view file, std::size_t line, std::size_t column,
                          const std::string& what) {
  throw Error(std::string(file) + ":" + std::to_string(line) + ":" + std::to_string(column) +
              ": " + what);
}

bool names_a_value(const RunInputs& inputs, const std::string& name) {
  const RunInputs::Positions* at = inputs.positions_of(name);
  return at != nullptr &&
         (!at->states.empty() || !at->parameters.empty() || !at->environment.empty());
}

std::string shortest(double v) { return number_cell(v); }

}  // namespace

Sweep parse_sweep(std::string_view text, std::string_view file, const RunInputs& inputs) {
  const std::vector<Record> records = read_records(text, file);
  if (records.empty()) fail_at(file, 1, 1, "the file is empty; expected a header row \"run,<name>,...\"");
  const Record& header = records.front();
  if (header.fields[0] != "run")
    fail_at(file, header.line, 1,
            "the first column must be \"run\", the runs' identifiers; found " +
                quoted(header.fields[0]));
  Sweep sweep;
  std::set<std::string> seen_columns;
  for (std::size_t c = 1; c < header.fields.size(); ++c) {
    const std::string& name = header.fields[c];
    if (!names_a_value(inputs, name))
      fail_at(file, header.line, c + 1,
              quoted(name) + " names no state, parameter or environment value of the model");
    if (!seen_columns.insert(name).second)
      fail_at(file, header.line, c + 1, quoted(name) + " is already a column");
    sweep.columns.push_back(name);
  }
  std::set<std::string> seen_ids;
  for (std::size_t r = 1; r < records.size(); ++r) {
    const Record& rec = records[r];
    if (rec.fields.size() != header.fields.size())
      fail_at(file, rec.line, std::min(rec.fields.size(), header.fields.size()) + 1,
              "this row has " + std::to_string(rec.fields.size()) + " fields, the header " +
                  std::to_string(header.fields.size()));
    SweepRun run;
    run.row = r;
    run.id = rec.fields[0];
    if (!usable_identifier(run.id))
      fail_at(file, rec.field_lines[0], 1,
              "the run identifier " + quoted(run.id) +
                  " must be a plain name: not empty, \".\" or \"..\", no \"/\" or control bytes");
    if (!seen_ids.insert(run.id).second)
      fail_at(file, rec.field_lines[0], 1, "the run identifier " + quoted(run.id) + " is used twice");
    for (std::size_t c = 1; c < rec.fields.size(); ++c) {
      double value = 0;
      if (!parse_decimal(rec.fields[c], value))
        fail_at(file, rec.field_lines[c], c + 1,
                "expected a finite decimal number for " + quoted(header.fields[c]) + ", found " +
                    quoted(rec.fields[c]));
      run.cells.push_back(rec.fields[c]);
      run.settings.push_back({header.fields[c], value});
    }
    sweep.runs.push_back(std::move(run));
  }
  return sweep;
}

Sweep read_sweep(const std::string& path, const RunInputs& inputs) {
  return parse_sweep(read_file_contents(path), path, inputs);
}

GridAxis parse_grid(std::string_view spec, const RunInputs& inputs) {
  const std::string shown = "--grid " + quoted(spec);
  const std::size_t eq = spec.find('=');
  if (eq == std::string_view::npos)
    throw Error(shown + ": expected name=start:stop:count[:log]");
  GridAxis axis;
  axis.name = std::string(spec.substr(0, eq));
  if (!names_a_value(inputs, axis.name))
    throw Error(shown + ": " + quoted(axis.name) +
                " names no state, parameter or environment value of the model");
  std::vector<std::string> parts;
  std::string_view rest = spec.substr(eq + 1);
  for (std::size_t colon; (colon = rest.find(':')) != std::string_view::npos;) {
    parts.emplace_back(rest.substr(0, colon));
    rest.remove_prefix(colon + 1);
  }
  parts.emplace_back(rest);
  if (parts.size() < 3 || parts.size() > 4 || (parts.size() == 4 && parts[3] != "log"))
    throw Error(shown + ": expected name=start:stop:count[:log]");
  if (!parse_decimal(parts[0], axis.start) || !parse_decimal(parts[1], axis.stop))
    throw Error(shown + ": start and stop must be finite decimal numbers");
  int count = 0;
  if (parse_integer(parts[2], count) != IntegerText::kValid || count < 1)
    throw Error(shown + ": count must be a whole number of at least 1");
  axis.count = count;
  axis.log = parts.size() == 4;
  if (axis.log && !(axis.start > 0 && axis.stop > 0))
    throw Error(shown + ": a log grid needs a positive start and stop");
  return axis;
}

Sweep grid_sweep(const std::vector<GridAxis>& axes) {
  Sweep sweep;
  std::vector<std::vector<double>> values;
  double total = 1;
  for (const GridAxis& a : axes) {
    sweep.columns.push_back(a.name);
    std::vector<double> v;
    for (long i = 0; i < a.count; ++i) {
      // The ends are the given numbers themselves, not the formula's rounding of them.
      if (i == 0 || a.count == 1) {
        v.push_back(a.start);
      } else if (i == a.count - 1) {
        v.push_back(a.stop);
      } else {
        const double f = static_cast<double>(i) / static_cast<double>(a.count - 1);
        v.push_back(a.log ? std::exp(std::log(a.start) + f * (std::log(a.stop) - std::log(a.start)))
                          : a.start + f * (a.stop - a.start));
      }
    }
    total *= static_cast<double>(v.size());
    values.push_back(std::move(v));
  }
  if (total > 1e8) throw Error("--grid: " + shortest(total) + " runs are too many for one sweep");
  const auto n = static_cast<std::size_t>(total);
  std::vector<std::size_t> at(axes.size(), 0);
  for (std::size_t r = 0; r < n; ++r) {
    SweepRun run;
    run.row = r + 1;
    run.id = std::to_string(r + 1);
    for (std::size_t a = 0; a < axes.size(); ++a) {
      const double v = values[a][at[a]];
      run.cells.push_back(shortest(v));
      run.settings.push_back({axes[a].name, v});
    }
    sweep.runs.push_back(std::move(run));
    for (std::size_t a = axes.size(); a-- > 0;) {
      if (++at[a] < values[a].size()) break;
      at[a] = 0;
    }
  }
  return sweep;
}

std::string sweep_text(const Sweep& sweep) {
  std::string out = "run";
  for (const std::string& c : sweep.columns) {
    out += ',';
    append_field(out, c);
  }
  out += '\n';
  for (const SweepRun& run : sweep.runs) {
    append_field(out, run.id);
    for (const std::string& cell : run.cells) {
      out += ',';
      append_field(out, cell);
    }
    out += '\n';
  }
  return out;
}

Sweep shard(const Sweep& sweep, long k, long n) {
  if (n < 1 || k < 1 || k > n)
    throw Error("--shard " + std::to_string(k) + "/" + std::to_string(n) +
                ": expected K/N with 1 <= K <= N");
  Sweep part;
  part.columns = sweep.columns;
  for (std::size_t r = static_cast<std::size_t>(k - 1); r < sweep.runs.size();
       r += static_cast<std::size_t>(n))
    part.runs.push_back(sweep.runs[r]);
  return part;
}

}  // namespace simdriver::batch
