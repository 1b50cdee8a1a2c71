// Warnings about inputs that a run takes as they stand, and how they are printed.
#include "inputs/warnings.h"

#include <algorithm>
#include <unordered_map>

#include "results/result_layout.h"
#include "inputs/run_inputs.h"
#include "inputs/text_scan.h"
#include "platform/error.h"

namespace simdriver {
namespace {

char fold_case(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The edits allowed between a typed name of `length` bytes and the name meant.
std::size_t allowed_edits(std::size_t length) {
  if (length <= 2) return 0;
  return length <= 5 ? 1 : 2;
}

// The optimal-string-alignment distance between a and b with ASCII case ignored, or
// limit + 1 when it is larger. Only cells within `limit` of the diagonal can stay within it,
// so a long name costs its length times a few cells.
std::size_t distance_within(std::string_view a, std::string_view b, std::size_t limit) {
  const std::size_t over = limit + 1;
  if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > limit) return over;
  const std::size_t n = b.size();
  std::vector<std::size_t> before(n + 1, over), previous(n + 1, over), row(n + 1, over);
  for (std::size_t j = 0; j <= std::min(n, limit); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::fill(row.begin(), row.end(), over);
    if (i <= limit) row[0] = i;
    const std::size_t first = i > limit ? i - limit : 1;
    const std::size_t last = std::min(n, i + limit);
    std::size_t best = row[0];
    for (std::size_t j = first; j <= last; ++j) {
      const bool same = fold_case(a[i - 1]) == fold_case(b[j - 1]);
      std::size_t d = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + (same ? 0 : 1)});
      if (i > 1 && j > 1 && fold_case(a[i - 1]) == fold_case(b[j - 2]) &&
          fold_case(a[i - 2]) == fold_case(b[j - 1]))
        d = std::min(d, before[j - 2] + 1);
      row[j] = std::min(d, over);
      best = std::min(best, row[j]);
    }
    if (best > limit) return over;
    std::swap(before, previous);
    std::swap(previous, row);
  }
  return previous[n];
}

// Whether the setting `name` sets environment value k (1-based).
bool sets_environment_value(const RunInputs& in, const std::string& name, std::size_t k) {
  const RunInputs::Positions* at = in.positions_of(name);
  return at != nullptr &&
         std::find(at->environment.begin(), at->environment.end(), k - 1) != at->environment.end();
}

// Environment value k (1-based) as a message names it: its name and E(k).
std::string environment_named(const RunInputs& in, std::size_t k, double value) {
  return escaped(in.Environment.names[k - 1]) + " (E(" + std::to_string(k) +
         ")) = " + number_text(value);
}

// A file written by the run: which one, what it holds, and the name-file line it comes from.
struct ResultWriter {
  std::string holds;
  const std::string* file = nullptr;  // the .out or .sts file; none for Time and LD
  std::size_t line = 0;
  bool output = false;
};

std::string where_written(const ResultWriter& w, const std::string& beside) {
  if (w.file == nullptr) return "";
  return " (" + (*w.file == beside ? std::string() : *w.file + " ") + "line " +
         std::to_string(w.line) + ")";
}

}  // namespace

std::string warning_line(const Warning& w) {
  if (w.file.empty()) return w.text;
  if (w.line == 0) return w.file + ": " + w.text;
  return w.file + " line " + std::to_string(w.line) + ": " + w.text;
}

void print_warnings(std::FILE* stream, std::span<const Warning> warnings) {
  for (const Warning& w : warnings) {
    const std::string line = warning_line(w) + "\n";
    std::fwrite(line.data(), 1, line.size(), stream);
  }
}

std::optional<std::string> closest_name(std::string_view typed,
                                        std::span<const std::string> known) {
  const std::size_t limit = allowed_edits(typed.size());
  std::optional<std::string> best;
  std::size_t best_distance = limit + 1;
  for (const std::string& name : known) {
    const std::size_t d = distance_within(typed, name, limit);
    if (d < best_distance) {
      best = name;
      best_distance = d;
    }
  }
  return best;
}

void add_settings_warnings(const RunInputs& in, const std::string& vals_file, bool byte_order_mark,
                           std::vector<Warning>& out) {
  // The mark is not a blank, so a file that was read keeps it in its first name, on line 1.
  if (byte_order_mark)
    out.push_back(
        {vals_file, 1, std::string(kByteOrderMarkNote) + "; it is part of the first name"});
  std::vector<std::string> known = in.States.names;
  known.insert(known.end(), in.Parameters.names.begin(), in.Parameters.names.end());
  known.insert(known.end(), in.Environment.names.begin(), in.Environment.names.end());
  for (std::size_t j = 0; j < in.Names.size(); ++j) {
    const std::string& name = in.Names[j];
    const std::size_t line = j < in.value_lines.size() ? in.value_lines[j] : 0;
    const bool at_start = !name.empty() && is_blank(name.front());
    const bool at_end = !name.empty() && is_blank(name.back());
    if (at_start || at_end)
      out.push_back({vals_file, line,
                     "the name " + simdriver::quoted(name) +
                         (at_start && at_end ? " starts and ends with blanks"
                          : at_start         ? " starts with a blank"
                                             : " ends with a blank") +
                         "; blanks are part of the name"});
    if (in.positions_of(name) != nullptr) continue;
    std::string text =
        simdriver::quoted(name) + " names no state, parameter or environment value; ignored";
    // The blanks and the mark have warnings of their own; the name meant is the rest.
    std::string_view rest = name;
    if (j == 0 && byte_order_mark) rest.remove_prefix(kByteOrderMark.size());
    while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && is_blank(rest.back())) rest.remove_suffix(1);
    if (const std::optional<std::string> meant = closest_name(rest, known))
      text += " (did you mean " + simdriver::quoted(*meant) + "?)";
    out.push_back({vals_file, line, std::move(text)});
  }
}

void add_result_name_warnings(const RunInputs& in, std::vector<Warning>& out) {
  const TextList& outputs = in.OutputNames.names;
  std::vector<bool> required(outputs.size(), false);
  // As the run takes them: numbers past the output list name nothing that is written.
  for (const double k : in.ops)
    if (k >= 1 && k <= static_cast<double>(outputs.size()))
      required[static_cast<std::size_t>(k) - 1] = true;

  // Taken as specified, with no further effect, but most likely a slip.
  for (std::size_t i = 0; i < in.ops.size(); ++i)
    if (in.ops[i] > static_cast<double>(outputs.size()))
      out.push_back({in.ops_file, i < in.ops_lines.size() ? in.ops_lines[i] : 0,
                     "output number " + number_text(in.ops[i]) + " is past the last output, " +
                         std::to_string(outputs.size()) + ": it names no output and is ignored"});

  std::unordered_map<std::string, ResultWriter> last;
  const auto write = [&](const std::string& result, ResultWriter w) {
    const auto [it, first] = last.try_emplace(result, w);
    if (first) return;
    const ResultWriter& earlier = it->second;
    // Said at an output's line where an output takes part (an output's name is the one most
    // likely chosen by hand), else at the later state's; Time and LD have no line.
    const bool at_later = (w.output || !earlier.output) && w.file != nullptr;
    const ResultWriter& at = at_later ? w : earlier;
    const std::string file = at.file != nullptr ? *at.file : std::string();
    const auto holds = [&](const ResultWriter& x) {
      return &x == &at ? x.holds : x.holds + where_written(x, file);
    };
    out.push_back({file, at.line,
                   holds(w) + " replace " + holds(earlier) + " in the result file " +
                       simdriver::quoted(result)});
    it->second = std::move(w);
  };
  for (std::size_t s = 0; s < outputs.size(); ++s) {
    if (!required[s]) continue;
    const std::size_t line = s < in.OutputNames.lines.size() ? in.OutputNames.lines[s] : s + 1;
    for (const ResultForm& form : kOutputFiles)
      write(form.name(outputs[s]), {std::string("the ") + std::string(form.holds) + " of output " +
                                        std::to_string(s + 1) + " " + simdriver::quoted(outputs[s]),
                                    &in.OutputNames.file, line, true});
  }
  write(std::string(kTimeFile), {"the recorded times"});
  write(std::string(kLightFile), {"the light levels"});
  const RowMatrix& selection = in.DOINTEGRATION;
  const TextList& states = in.States.names;
  for (std::size_t s = 0; s < selection.rows() && s < selection.cols() && s < states.size(); ++s) {
    if (selection.at(s, s) == 0) continue;
    const std::size_t line = s < in.States.lines.size() ? in.States.lines[s] : s + 1;
    for (const ResultForm& form : kStateFiles)
      write(form.name(states[s]), {std::string("the ") + std::string(form.holds) + " of state " +
                                       std::to_string(s + 1) + " " + simdriver::quoted(states[s]),
                                   &in.States.file, line, false});
  }
}

std::vector<Warning> value_warnings(const RunInputs& in, std::span<const Setting> extra,
                                    const Environment& environment) {
  std::vector<Warning> out;
  // The .vals line (0 for an extra setting) that last set value k (1-based), or none.
  const auto last_set = [&](std::size_t k) -> std::optional<std::size_t> {
    std::optional<std::size_t> line;
    for (std::size_t j = 0; j < in.Names.size(); ++j)
      if (sets_environment_value(in, in.Names[j], k))
        line = j < in.value_lines.size() ? in.value_lines[j] : 0;
    for (const Setting& s : extra)
      if (sets_environment_value(in, s.name, k)) line = 0;
    return line;
  };
  for (const IdleWindow& w : environment.idle_windows()) {
    if (std::max({w.start, w.end, w.applied}) > in.Environment.names.size()) continue;
    const std::optional<std::size_t> at_end = last_set(w.end);
    const std::optional<std::size_t> at_start = last_set(w.start);
    // The defaults make an empty window too; only one that the settings made is news.
    if (!at_end && !at_start) continue;
    const std::size_t line = at_end ? *at_end : *at_start;
    out.push_back({line == 0 ? std::string() : in.vals_file, line,
                   std::string(w.what) + ": " + environment_named(in, w.end, w.end_value) +
                       " is not after " + environment_named(in, w.start, w.start_value) + ", so " +
                       environment_named(in, w.applied, w.applied_value) + " is never " +
                       std::string(w.unused)});
  }
  return out;
}

}  // namespace simdriver
