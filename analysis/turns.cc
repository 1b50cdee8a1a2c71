// Main peaks and troughs by hysteresis, each refined by a parabola through its row.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "analysis/analysis.h"
#include "analysis/series.h"

namespace simdriver::analysis {

namespace {

// refine without its checks, for rows already known to be good.
Vertex vertex_at(std::span<const double> t, std::span<const double> v, std::size_t row,
                 TurnKind kind) {
  const Vertex kept{t[row], v[row]};
  if (row == 0 || row + 1 == t.size()) return kept;
  const double t0 = t[row - 1], t1 = t[row], t2 = t[row + 1];
  // Three rows at two times make no parabola.
  if (!(t0 < t1 && t1 < t2)) return kept;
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
  // three; rounding, or a caller's row that is not, may put it outside.
  if (time < t0 || time > t2) {
    const double edge = time < t0 ? t0 : t2;
    const double e = edge - t1;
    return {edge, v1 + b * e + c * e * e};
  }
  return {time, v1 - b * b / (4 * c)};
}

}  // namespace

Vertex refine(std::span<const double> t, std::span<const double> v, std::size_t row,
              TurnKind kind) {
  if (t.size() != v.size() || row >= t.size())
    throw std::invalid_argument("refine: no such row, or times and values differ in length");
  // Only the rows used need to be in order; checking all would make a loop over turns O(n^2).
  const std::size_t first = row == 0 ? 0 : row - 1;
  const std::size_t last = std::min(row + 1, t.size() - 1);
  detail::check_series(t.subspan(first, last - first + 1), last - first + 1, "refine");
  return vertex_at(t, v, row, kind);
}

std::vector<Turn> find_turns(std::span<const double> t, std::span<const double> v,
                             double fraction) {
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
    const Vertex r = vertex_at(t, v, row, kind);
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

}  // namespace simdriver::analysis
