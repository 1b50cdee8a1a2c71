// Main peaks and troughs by hysteresis, each refined by a parabola through its row, and
// which of them the light drives.
#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "analysis/analysis.h"
#include "analysis/series.h"

namespace simdriver::analysis {

namespace {

// True when a time of `breaks` (ascending) lies strictly between a and b.
bool breaks_between(std::span<const double> breaks, double a, double b) {
  const auto after_a = std::upper_bound(breaks.begin(), breaks.end(), a);
  return after_a != breaks.end() && *after_a < b;
}

// refine without its checks, for rows already known to be good.
Vertex vertex_at(std::span<const double> t, std::span<const double> v, std::size_t row,
                 TurnKind kind, std::span<const double> breaks) {
  const Vertex kept{t[row], v[row]};
  if (row == 0 || row + 1 == t.size()) return kept;
  const double t0 = t[row - 1], t1 = t[row], t2 = t[row + 1];
  // Three rows at two times make no parabola.
  if (!(t0 < t1 && t1 < t2)) return kept;
  // The slope jumps at a switch: a parabola across one draws an extreme the series never had.
  if (breaks_between(breaks, t0, t2)) return kept;
  const double v0 = v[row - 1], v1 = v[row], v2 = v[row + 1];
  // Divided differences handle the uneven spacing exactly: c is the parabola's
  // leading coefficient, b its slope at t1.
  const double d01 = (v1 - v0) / (t1 - t0);
  const double d12 = (v2 - v1) / (t2 - t1);
  const double c = (d12 - d01) / (t2 - t0);
  const bool opens_right_way = kind == TurnKind::kPeak ? c < 0 : c > 0;
  if (!opens_right_way || !std::isfinite(c)) return kept;
  const double b = d01 + c * (t1 - t0);
  const double time = t1 - b / (2 * c);
  // The vertex lies between the neighbours whenever row is the extreme of the
  // three; rounding, or a caller's row that is not, may put it outside, where the data say
  // nothing.
  if (!(time >= t0 && time <= t2)) return kept;
  return {time, v1 - b * b / (4 * c)};
}

}  // namespace

Vertex refine(std::span<const double> t, std::span<const double> v, std::size_t row,
              TurnKind kind, std::span<const double> breaks) {
  if (t.size() != v.size() || row >= t.size())
    throw std::invalid_argument("refine: no such row, or times and values differ in length");
  // Only the rows used need to be in order; checking all would make a loop over turns O(n^2).
  const std::size_t first = row == 0 ? 0 : row - 1;
  const std::size_t last = std::min(row + 1, t.size() - 1);
  detail::check_series(t.subspan(first, last - first + 1), last - first + 1, "refine");
  return vertex_at(t, v, row, kind, breaks);
}

std::vector<Turn> find_turns(std::span<const double> t, std::span<const double> v,
                             double fraction, std::span<const double> breaks) {
  detail::check_series(t, v.size(), "find_turns");
  if (!(fraction > 0) || !std::isfinite(fraction))
    throw std::invalid_argument("find_turns: fraction must be positive and finite");
  std::vector<Turn> turns;
  if (v.empty()) return turns;
  double lo = v[0], hi = v[0];
  for (const double x : v) {
    if (!std::isfinite(x)) return turns;
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
  const double h = fraction * (hi - lo);
  // A range too large to represent leaves nothing that stands out.
  if (!(h > 0) || !std::isfinite(h)) return turns;

  // The first row is where the record starts, not a turn of the series: a start that
  // falls or rises by h only sets what comes next.
  auto record = [&](TurnKind kind, std::size_t row) {
    if (row == 0) return;
    const Vertex r = vertex_at(t, v, row, kind, breaks);
    turns.push_back({kind, row, t[row], v[row], r.time, r.value});
  };

  // Until the first turn both extremes are candidates; from then on only the
  // kind that must come next. Candidates take the first of equal samples.
  enum class Seeking { kEither, kPeak, kTrough };
  Seeking seeking = Seeking::kEither;
  std::size_t top = 0, bottom = 0;
  for (std::size_t i = 1; i < v.size(); ++i) {
    const double x = v[i];
    switch (seeking) {
      case Seeking::kEither:
        // Before the first turn max - min < h, so at most one of these holds.
        if (v[top] - x >= h) {
          record(TurnKind::kPeak, top);
          seeking = Seeking::kTrough;
          bottom = i;
        } else if (x - v[bottom] >= h) {
          record(TurnKind::kTrough, bottom);
          seeking = Seeking::kPeak;
          top = i;
        } else {
          if (x > v[top]) top = i;
          if (x < v[bottom]) bottom = i;
        }
        break;
      case Seeking::kPeak:
        if (x > v[top]) {
          top = i;
        } else if (v[top] - x >= h) {
          record(TurnKind::kPeak, top);
          seeking = Seeking::kTrough;
          bottom = i;
        }
        break;
      case Seeking::kTrough:
        if (x < v[bottom]) {
          bottom = i;
        } else if (x - v[bottom] >= h) {
          record(TurnKind::kTrough, bottom);
          seeking = Seeking::kPeak;
          top = i;
        }
        break;
    }
  }
  return turns;
}

namespace {

// The switch the turn at `row` is at: one within kLightResponseHours of the row, with the
// series moving less than `still` from the row to the switch (to the last row before it, or
// from the first row at or after it), so that the switch, not the clock, turns it there.
std::optional<double> switch_at(std::span<const double> t, std::span<const double> v,
                                std::size_t row, std::span<const double> switches, double still) {
  const double tr = t[row];
  for (auto s = std::lower_bound(switches.begin(), switches.end(), tr - kLightResponseHours);
       s != switches.end() && *s <= tr + kLightResponseHours; ++s) {
    std::size_t nearest = row;
    if (*s > tr) {
      while (nearest + 1 < t.size() && t[nearest + 1] < *s) ++nearest;
    } else {
      while (nearest > 0 && t[nearest - 1] >= *s) --nearest;
    }
    if (std::abs(v[nearest] - v[row]) < still) return *s;
  }
  return {};
}

}  // namespace

std::vector<Turn> scheduled_turns(std::span<const double> t, std::span<const double> v,
                                  const Schedule& schedule, double fraction) {
  const std::vector<Section> sections = sections_of(schedule);
  // Section boundaries that are no light switch (a perturbation's) jump the slope too.
  std::vector<double> breaks = schedule.switches;
  for (const Section& s : sections) breaks.push_back(s.start);
  std::sort(breaks.begin(), breaks.end());
  std::vector<Turn> turns = find_turns(t, v, fraction, breaks);
  if (turns.empty()) return turns;
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  const double still = kStillFraction * fraction * (*hi - *lo);
  std::optional<double> previous_at;  // the switch the turn before is at
  for (Turn& turn : turns) {
    const std::optional<double> at = switch_at(t, v, turn.row, schedule.switches, still);
    bool in_pulse = false;
    for (const Section& s : sections)
      if (s.kind == SectionKind::kPulse && turn.row_time >= s.start && turn.row_time < s.end)
        in_pulse = true;
    const bool started_by_switch = previous_at && turn.row_time >= *previous_at &&
                                   turn.row_time - *previous_at <= kLightResponseHours;
    turn.light_driven = in_pulse || at.has_value() || started_by_switch;
    previous_at = at;
  }
  return turns;
}

}  // namespace simdriver::analysis
