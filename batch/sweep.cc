// Sweep files, grids and shards.
#include "batch/sweep.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <set>

#include "batch/csv.h"
#include "inputs/dataread.h"
#include "inputs/text_scan.h"
#include "inputs/warnings.h"
#include "platform/error.h"

namespace simdriver::batch {
namespace {

// A run's identifier names its directory under --keep: one plain name.
bool usable_identifier(const std::string& id) {
  // The empty name, "." and ".." would stand for the --keep directory itself or its parent rather
  // than a new one inside it. The limit of 200 counts bytes, not characters.
  if (id.empty() || id == "." || id == ".." || id.size() > 200) return false;
  for (const char c : id) {
    // Where char is signed, the bytes of UTF-8 text at 0x80 and above are negative and would pass
    // for control bytes; the cast keeps them above 0x20.
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

// Line and column are 1-based, and the column counts fields, not characters: "s.csv:1:3" is the
// header's third field.
[[noreturn]] void fail_at(std::string_view file, std::size_t line, std::size_t column,
                          const std::string& what) {
  throw Error(std::string(file) + ":" + std::to_string(line) + ":" + std::to_string(column) +
              ": " + what);
}

// Why `name` cannot be swept, or "": it must name a value, and a kept run's .vals line
// "name=value" must set it again.
std::string unsweepable(const RunInputs& inputs, const std::string& name) {
  if (std::string why = unknown_name_message(inputs, name); !why.empty()) return why;
  // The explicit length of 3 brings the NUL into the set; a plain literal would end before it.
  if (name.find_first_of(std::string_view("=\n\0", 3)) != std::string::npos)
    return quoted(name) + " holds \"=\", a line end or a NUL byte, so no .vals line can set it";
  return "";
}

std::string shortest(double v) { return number_cell(v); }

// v rounded to 15 significant digits: a grid's point as a user would have typed it, so that
// 0.1 + 0.05 is run and written as 0.15 rather than 0.15000000000000002. Fifteen digits
// always read back to the same double.
double as_typed(double v) {
  // At 15 digits the longest text has 22 characters, such as -1.23456789012345e-300, so the buffer
  // has room to spare.
  char buf[32];
  const auto written = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
  // from_chars leaves its target alone when the text is out of range, so v itself is then
  // returned. The largest double, 1.7976931348623157e308, is such a case: it rounds up to
  // 1.79769313486232e308, which no double holds.
  double back = v;
  std::from_chars(buf, written.ptr, back);
  return back;
}

}  // namespace

Sweep parse_sweep(std::string_view text, std::string_view file, const RunInputs& inputs) {
  const std::vector<Record> records = read_records(text, file);
  // This check has to precede front(), which is undefined on an empty vector.
  if (records.empty()) fail_at(file, 1, 1, "the file is empty; expected a header row \"run,<name>,...\"");
  const Record& header = records.front();
  if (header.fields[0] != "run")
    fail_at(file, header.line, 1,
            "the first column must be \"run\", the runs' identifiers; found " +
                quoted(header.fields[0]));
  Sweep sweep;
  std::set<std::string> seen_columns;
  // Field 0 is "run", so the swept names start at index 1; c + 1 turns an index into the 1-based
  // column of a message.
  for (std::size_t c = 1; c < header.fields.size(); ++c) {
    const std::string& name = header.fields[c];
    if (const std::string why = unsweepable(inputs, name); !why.empty())
      fail_at(file, header.line, c + 1, why);
    if (!seen_columns.insert(name).second)
      fail_at(file, header.line, c + 1, quoted(name) + " is already a column");
    sweep.columns.push_back(name);
  }
  std::set<std::string> seen_ids;
  for (std::size_t r = 1; r < records.size(); ++r) {
    const Record& rec = records[r];
    // The place given is the first field missing or left over: 2 fields under a header of 3 give
    // column 3, and so do 3 fields under a header of 2. The loop over the cells relies on the
    // equal lengths, since it indexes the header by the row's positions.
    if (rec.fields.size() != header.fields.size())
      fail_at(file, rec.line, std::min(rec.fields.size(), header.fields.size()) + 1,
              "this row has " + std::to_string(rec.fields.size()) + " fields, the header " +
                  std::to_string(header.fields.size()));
    SweepRun run;
    // Record 0 is the header, so r is already the 1-based row. It counts records, not the file's
    // lines.
    run.row = r;
    run.id = rec.fields[0];
    // A fault in one cell is reported at that cell's own line from field_lines, a wrong field
    // count at the record's line.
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
      // The text is kept beside the number, so a cell given as "2e-1" runs as 0.2 and sweep_text
      // still writes 2e-1.
      run.cells.push_back(rec.fields[c]);
      run.settings.push_back({header.fields[c], value});
    }
    sweep.runs.push_back(std::move(run));
  }
  return sweep;
}

Sweep table_sweep(const std::vector<std::string>& columns, const std::vector<std::string>& ids,
                  const std::vector<std::vector<double>>& values, const RunInputs& inputs) {
  Sweep sweep;
  std::set<std::string> seen_columns;
  // Identifiers, when given, fix the number of runs and each column must match it; without them
  // the first column's length does. Neither identifiers nor columns means no runs.
  std::size_t runs = ids.size();
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const std::string& name = columns[c];
    if (const std::string why = unsweepable(inputs, name); !why.empty())
      throw InputError("column " + quoted(name) + ": " + why, "");
    if (!seen_columns.insert(name).second)
      throw InputError("column " + quoted(name) + ": the name is given twice", "");
    if (c == 0 && ids.empty()) runs = values[c].size();
    if (values.at(c).size() != runs)
      throw InputError("column " + quoted(name) + ": " + std::to_string(values[c].size()) +
                           " values for " + std::to_string(runs) + " runs",
                       "");
    sweep.columns.push_back(name);
  }
  std::set<std::string> seen_ids;
  for (std::size_t r = 0; r < runs; ++r) {
    SweepRun run;
    run.row = r + 1;
    run.id = ids.empty() ? std::to_string(r + 1) : ids[r];
    if (!usable_identifier(run.id))
      throw InputError("the run identifier " + quoted(run.id) +
                           " must be a plain name: not empty, \".\" or \"..\", no \"/\" or control bytes",
                       "");
    if (!seen_ids.insert(run.id).second)
      throw InputError("the run identifier " + quoted(run.id) + " is used twice", "");
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const double value = values[c][r];
      // A program can pass NaN or an infinity, which a sweep file's cells may not hold either.
      if (!std::isfinite(value))
        throw InputError("run " + quoted(run.id) + ": expected a finite number for " +
                             quoted(columns[c]) + ", found " + shortest(value),
                         "");
      run.cells.push_back(shortest(value));
      run.settings.push_back({columns[c], value});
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
  // The first "=" ends the name, so a name holding one cannot be given here: "k=1=1:2:2" reads as
  // the name "k" and the start "1=1".
  const std::size_t eq = spec.find('=');
  if (eq == std::string_view::npos)
    throw Error(shown + ": expected name=start:stop:count[:log]");
  GridAxis axis;
  axis.name = std::string(spec.substr(0, eq));
  if (const std::string why = unsweepable(inputs, axis.name); !why.empty())
    throw Error(shown + ": " + why);
  std::vector<std::string> parts;
  std::string_view rest = spec.substr(eq + 1);
  // Each pass cuts off the text before a colon, and what remains after the last one is added
  // below. Empty parts are kept, so "1:2:3:" has four parts and is refused, its last not being
  // "log".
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
  // count is at least 1 by now, so the cast to an unsigned type cannot turn a negative number into
  // a huge one.
  if (static_cast<std::size_t>(count) > kMaxRuns)
    throw Error(shown + ": more than " + std::to_string(kMaxRuns) +
                " runs are too many for one sweep");
  axis.count = count;
  axis.log = parts.size() == 4;
  // value() takes the logarithm of both ends, which is finite only above zero. The start may still
  // be larger than the stop.
  if (axis.log && !(axis.start > 0 && axis.stop > 0))
    throw Error(shown + ": a log grid needs a positive start and stop");
  return axis;
}

double GridAxis::value(long i) const {
  // A single point is the start, whatever the stop; returning here also avoids dividing by count -
  // 1 when that is 0.
  if (i == 0 || count == 1) return start;
  // The stop is returned untouched, since the formulas and the rounding below could miss it by a
  // last digit.
  if (i == count - 1) return stop;
  const double f = static_cast<double>(i) / static_cast<double>(count - 1);
  // Equal steps in the logarithm are equal ratios: point 1 of 5 from 0.1 to 10 has f = 0.25 and
  // comes to 0.316227766016838.
  if (log) return as_typed(std::exp(std::log(start) + f * (std::log(stop) - std::log(start))));
  // From -1e308 to 1e308 the difference is infinite; at f = 0.5 the weighted form adds -5e307 and
  // 5e307 and gives 0.
  const double v = start + f * (stop - start);
  // Ends near the largest doubles overflow stop - start; this form stays between them.
  return as_typed(std::isfinite(v) ? v : (1 - f) * start + f * stop);
}

Sweep grid_sweep(const std::vector<GridAxis>& axes) {
  Sweep sweep;
  std::size_t total = 1;
  std::set<std::string> seen;
  for (const GridAxis& a : axes) {
    if (!seen.insert(a.name).second)
      throw Error("--grid " + quoted(a.name) + " is given twice; one grid per name");
    const auto count = static_cast<std::size_t>(a.count);
    // Dividing the bound keeps total * count from overflowing: with two axes of 100000, the second
    // finds total 100000 above 1000000000 / 100000 = 10000. The test for a count below 1 comes
    // first, so the division is never by zero.
    if (a.count < 1 || count > kMaxRuns || total > kMaxRuns / count)
      throw Error("--grid: more than " + std::to_string(kMaxRuns) + " runs are too many for one sweep");
    total *= count;
    sweep.columns.push_back(a.name);
  }
  // A non-empty axes list is what makes whole() and run() treat the sweep as a grid; with no axes
  // the sweep has no runs.
  sweep.axes = axes;
  return sweep;
}

// Counts the rows before sharding, whatever first and step are. The product fits because
// grid_sweep has bounded it.
std::size_t Sweep::whole() const {
  if (axes.empty()) return runs.size();
  std::size_t n = 1;
  for (const GridAxis& a : axes) n *= static_cast<std::size_t>(a.count);
  return n;
}

std::size_t Sweep::size() const {
  const std::size_t n = whole();
  // The division rounds up: 10 rows with first 1 and step 3 give (10 - 1 + 2) / 3 = 3, rows 2, 5
  // and 8. With more shards than rows, first can reach n or pass it; the comparison then gives 0
  // where the unsigned subtraction would wrap.
  return n > first ? (n - first + step - 1) / step : 0;
}

SweepRun Sweep::run(std::size_t i) const {
  // r is the index in the whole sweep, so a grid's run has the same row and identifier in a shard
  // as in the full sweep.
  const std::size_t r = first + i * step;
  if (axes.empty()) return runs.at(r);
  SweepRun run;
  run.row = r + 1;
  run.id = std::to_string(r + 1);
  run.cells.resize(axes.size());
  run.settings.resize(axes.size());
  // The last axis varies fastest.
  std::size_t rest = r;
  // Reads r as a number whose digits are the axes' indices, the last axis being the lowest digit.
  // With counts 3 and 2, r = 4 gives 4 % 2 = 0 on the last axis, then 2 % 3 = 2 on the first.
  for (std::size_t a = axes.size(); a-- > 0;) {
    const auto count = static_cast<std::size_t>(axes[a].count);
    const double v = axes[a].value(static_cast<long>(rest % count));
    rest /= count;
    run.cells[a] = shortest(v);
    run.settings[a] = {axes[a].name, v};
  }
  return run;
}

std::string sweep_header(const Sweep& sweep) {
  std::string out = "run";
  for (const std::string& c : sweep.columns) {
    out += ',';
    append_field(out, c);
  }
  return out + '\n';
}

std::string sweep_line(const SweepRun& run) {
  std::string out;
  append_field(out, run.id);
  for (const std::string& cell : run.cells) {
    out += ',';
    append_field(out, cell);
  }
  return out + '\n';
}

// For a shard, this writes that shard's runs alone. Their identifiers survive being read back, but
// parse_sweep numbers the rows from 1 again.
std::string sweep_text(const Sweep& sweep) {
  std::string out = sweep_header(sweep);
  for (std::size_t i = 0; i < sweep.size(); ++i) out += sweep_line(sweep.run(i));
  return out;
}

Sweep shard(const Sweep& sweep, long k, long n) {
  // Checked while k and n are still signed, before the casts below.
  if (n < 1 || k < 1 || k > n)
    throw Error("--shard " + std::to_string(k) + "/" + std::to_string(n) +
                ": expected K/N with 1 <= K <= N");
  // The rows or axes are copied whole and only the selection changes, so a shard can itself be
  // sharded. Shard 2 of 3 has first 1 and step 3; shard 2 of 2 of that has first 4 and step 6,
  // which is rows 5, 11 and so on.
  Sweep part = sweep;
  part.first = sweep.first + static_cast<std::size_t>(k - 1) * sweep.step;
  part.step = sweep.step * static_cast<std::size_t>(n);
  return part;
}

}  // namespace simdriver::batch
