// The accuracy figures of a run against a reference, computed from times and state rows alone.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace simdriver::accuracy {

// States at increasing times, one row of `width` values per time, stored row by row.
struct Rows {
  std::size_t width = 0;
  std::vector<double> time;
  std::vector<double> values;

  std::size_t size() const { return time.size(); }
  const double* row(std::size_t k) const { return values.data() + k * width; }
  double at(std::size_t k, std::size_t i) const { return values[k * width + i]; }
  void append(double t, const double* y) {
    time.push_back(t);
    values.insert(values.end(), y, y + width);
  }
  // The series of value i over all rows.
  std::vector<double> column(std::size_t i) const;
};

// A worst case: its value, the state (0-based) and the row (0-based) where it occurs.
struct Worst {
  double value = 0;
  std::size_t state = 0;
  std::size_t row = 0;
};

// max over states i of [max over rows |a_i - b_i| / (max over rows |b_i| + floor)]: each
// state's deviation on the scale of its own swing, so a state near 0 throughout weighs little.
// `a` and `b` must have the same rows.
Worst trajectory_figure(const Rows& a, const Rows& b, double floor);

// max over i of |value_i - truth_i| / (rtol |truth_i| + atol): an error in tolerance units.
Worst scaled_error(std::span<const double> value, std::span<const double> truth, double rtol,
                   double atol);

// The p-quantile (0 < p <= 1) by nearest rank: the smallest value with at least a fraction p of
// the values at or below it. 0 for no values.
double percentile(std::vector<double> values, double p);

// The turning points of a series as the recorder finds them: the direction of each change is
// +1, -1 or 0 by strict comparison, and row k (0-based, 1 <= k < n - 1) turns when the direction
// into it differs from the direction out of it; a fall in direction is a peak, a rise a trough.
struct Turns {
  std::vector<std::size_t> peaks;
  std::vector<std::size_t> troughs;
  std::size_t count() const { return peaks.size() + troughs.size(); }
};
Turns turning_points(std::span<const double> series);

// The time of the vertex of the parabola through rows k - 1, k and k + 1 (0 < k < n - 1); t[k]
// when the three rows are not strictly concave, and never outside [t[k - 1], t[k + 1]].
double refined_peak_time(std::span<const double> t, std::span<const double> y, std::size_t k);

// The mean interval between consecutive times that lie in [from, to); NaN for fewer than two.
double mean_interval(std::span<const double> times, double from, double to);

// The smallest interval between consecutive times; +infinity for fewer than two.
double smallest_interval(std::span<const double> times);

// The mean period over `cycles` cycles ending at peak `last` (0-based):
// (peaks[last] - peaks[last - cycles]) / cycles; NaN when there are not enough peaks.
double period_over_cycles(std::span<const double> peaks, std::size_t last, std::size_t cycles);

}  // namespace simdriver::accuracy
