// The accuracy figures of a run against a reference, computed from times and state rows alone.
#include "bench/accuracy_metrics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace simdriver::accuracy {

// Computes error, turning-point and period figures from plain arrays, keeping no state between
// calls. Two functions reduce a comparison to its Worst entry; turning_points gives row indices,
// which refined_peak_time turns into times between rows, and the interval functions work on such
// times.
std::vector<double> Rows::column(std::size_t i) const {
  std::vector<double> c(size());
  for (std::size_t k = 0; k < size(); ++k) c[k] = at(k, i);
  return c;
}

Worst trajectory_figure(const Rows& a, const Rows& b, double floor) {
  if (a.size() != b.size() || a.width != b.width)
    throw std::invalid_argument("trajectory_figure: the two row sets differ in shape");
  Worst worst;
  for (std::size_t i = 0; i < a.width; ++i) {
    double scale = 0, deviation = 0;
    std::size_t at = 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
      scale = std::max(scale, std::abs(b.at(k, i)));
      const double d = std::abs(a.at(k, i) - b.at(k, i));
      // A NaN must not hide behind max.
      if (d > deviation || std::isnan(d)) {
        deviation = d;
        at = k;
      }
    }
    // Scale and deviation may come from different rows: a largest |b| of 2, a deviation of 0.1 and
    // a floor of 0.001 give about 0.05.
    const double figure = deviation / (scale + floor);
    if (figure > worst.value || std::isnan(figure)) worst = {figure, i, at};
  }
  return worst;
}

Worst scaled_error(std::span<const double> value, std::span<const double> truth, double rtol,
                   double atol) {
  if (value.size() != truth.size())
    throw std::invalid_argument("scaled_error: the two states differ in length");
  Worst worst;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // With rtol 0.01 and atol 0.001, 2.05 against a true 2 gives 0.05 / 0.021, about 2.4.
    const double e = std::abs(value[i] - truth[i]) / (rtol * std::abs(truth[i]) + atol);
    if (e > worst.value || std::isnan(e)) worst = {e, i, 0};
  }
  return worst;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  // The small allowance keeps p * n from rounding up past a whole rank.
  const double rank = std::ceil(p * static_cast<double>(values.size()) - 1e-9);
  // Ranks count from 1: ten values at p = 0.9 give rank 9, index 8.
  const std::size_t k =
      std::min(values.size() - 1, static_cast<std::size_t>(std::max(rank, 1.0)) - 1);
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
  return values[k];
}

Turns turning_points(std::span<const double> series) {
  Turns turns;
  double last_direction = 0;
  for (std::size_t k = 1; k < series.size(); ++k) {
    double direction = 0;
    if (series[k] > series[k - 1]) {
      direction = 1;
    } else if (series[k] < series[k - 1]) {
      direction = -1;
    }
    // The first change has no direction before it, so row 0 never turns. A flat top turns twice:
    // 1, 2, 2, 1 has peaks at rows 1 and 2.
    if (k >= 2) {
      if (direction > last_direction) {
        turns.troughs.push_back(k - 1);
      } else if (direction < last_direction) {
        turns.peaks.push_back(k - 1);
      }
    }
    last_direction = direction;
  }
  return turns;
}

double refined_peak_time(std::span<const double> t, std::span<const double> y, std::size_t k) {
  if (k == 0 || k + 1 >= t.size() || t.size() != y.size())
    throw std::invalid_argument("refined_peak_time: row has no neighbour on both sides");
  const double t0 = t[k - 1], t1 = t[k], t2 = t[k + 1];
  // Divided differences, so that unequal steps need no special case.
  const double d01 = (y[k] - y[k - 1]) / (t1 - t0);
  const double d12 = (y[k + 1] - y[k]) / (t2 - t1);
  const double d012 = (d12 - d01) / (t2 - t0);
  // Written as a negation so that a NaN curvature also returns the row's own time.
  if (!(d012 < 0)) return t1;
  // d01 is the parabola's slope midway between t0 and t1, and the slope changes by 2 * d012 per
  // unit time. Times 0, 1, 3 with values 0, 2, 0 give 0.5 + 1 = 1.5.
  const double vertex = (t0 + t1) / 2 - d01 / (2 * d012);
  return std::clamp(vertex, t0, t2);
}

double mean_interval(std::span<const double> times, double from, double to) {
  double first = 0, last = 0;
  std::size_t n = 0;
  for (const double t : times) {
    if (!(t >= from && t < to)) continue;
    if (n == 0) first = t;
    last = t;
    ++n;
  }
  if (n < 2) return std::numeric_limits<double>::quiet_NaN();
  // The intervals between sum to last - first: 10, 34, 59 give 49 / 2 = 24.5.
  return (last - first) / static_cast<double>(n - 1);
}

double smallest_interval(std::span<const double> times) {
  double smallest = std::numeric_limits<double>::infinity();
  for (std::size_t k = 1; k < times.size(); ++k) smallest = std::min(smallest, times[k] - times[k - 1]);
  return smallest;
}

double period_over_cycles(std::span<const double> peaks, std::size_t last, std::size_t cycles) {
  // Spanning n cycles takes n + 1 peaks; last < cycles would also wrap the unsigned index below.
  if (cycles == 0 || last >= peaks.size() || last < cycles)
    return std::numeric_limits<double>::quiet_NaN();
  return (peaks[last] - peaks[last - cycles]) / static_cast<double>(cycles);
}

}  // namespace simdriver::accuracy
