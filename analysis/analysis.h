// Peaks, periods, phase, amplitude and light/dark means of one recorded output.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace simdriver::analysis {

// A main turn must stand out by this fraction of the series' range.
inline constexpr double kDefaultProminence = 0.1;
// Periods and amplitude are read over this many of the last cycles.
inline constexpr int kDefaultCycles = 5;

enum class TurnKind { kPeak, kTrough };

// One main peak or trough: the extreme recorded row and the refined extreme.
struct Turn {
  TurnKind kind;
  std::size_t row;   // index of the extreme sample
  double row_time;   // t[row]
  double row_value;  // v[row]
  double time;       // refined time, between t[row - 1] and t[row + 1]
  double value;      // refined value
};

// Every function below takes times t (hours, never decreasing: a time may repeat, as the
// result files' times do for steps shorter than their rounding) and values v of
// the same length. Input outside what a function states throws std::invalid_argument.

// The main peaks and troughs in time order, alternating. With h = fraction times
// (max - min) of the whole series, a peak is recorded once the series has fallen h
// below its running maximum, having risen h from the previous trough; troughs
// likewise. The first extremum needs only the later move of h away from it; the
// first row itself is where the record starts, never a turn, so a series that
// starts by falling opens with a trough. A series whose last extreme is not followed by a
// move of h does not record it. Flat series and series with a non-finite value
// have no turns. fraction must be positive and finite.
std::vector<Turn> find_turns(std::span<const double> t, std::span<const double> v,
                             double fraction = kDefaultProminence);

struct Vertex {
  double time;
  double value;
};

// The vertex of the parabola through rows row - 1, row, row + 1, clamped to
// [t[row - 1], t[row + 1]]; the row itself at either end of the series or when
// the parabola does not open the way `kind` needs (downward for a peak).
Vertex refine(std::span<const double> t, std::span<const double> v, std::size_t row, TurnKind kind);

// The run's sections, worked out from the light rules elsewhere.
struct Schedule {
  // [0, cycles_end) is the light/dark-cycle section; it is empty when
  // cycles_end <= 0 or lights_on is empty.
  double cycles_end = 0;
  // Lights-on times of the cycle schedule in that section, ascending.
  std::vector<double> lights_on;
  // [cycles_end, run_end] is the constant conditions after the cycles.
  double run_end = std::numeric_limits<double>::infinity();
};

struct SummaryOptions {
  int cycles = kDefaultCycles;  // K, at least 1
  double fraction = kDefaultProminence;
};

// The numbers a circadian biologist reads off one output. "Interval" below is
// the time between consecutive main peaks' refined times; a period is the mean
// of the last K intervals of its section (fewer if fewer exist) and is empty
// with fewer than two of them.
struct Summary {
  std::size_t peaks = 0;                // main peaks in the run
  std::optional<double> period_h;       // over the whole run
  std::optional<double> period_sd_h;    // sample standard deviation of those intervals
  std::optional<double> period_ld_h;    // peaks in [0, cycles_end), cycle section only
  std::optional<double> period_free_h;  // peaks in [cycles_end, run_end]
  std::optional<double> last_peak_h;    // refined time of the last main peak
  // The last main peak in the cycle section minus the latest lights-on at or
  // before it; empty without such a peak or such a lights-on.
  std::optional<double> peak_zt_h;
  // Mean refined value of the last K + 1 main peaks minus mean refined value of
  // the main troughs after the first of those peaks; when no trough follows it
  // (a single peak ending the run) the trough just before it. Empty without a
  // main peak and such a trough.
  std::optional<double> amplitude;
  // Time-weighted mean (trapezoid rule over the recorded span, divided by its
  // length; the value itself for one row), min and max. Empty without rows;
  // NaN when a value is NaN.
  std::optional<double> mean;
  std::optional<double> min;
  std::optional<double> max;
};

Summary summarize(std::span<const double> t, std::span<const double> v, const Schedule& schedule,
                  const SummaryOptions& options = {});

// marker_ct + (t - marker_time) * 24 / tau folded into [0, 24): circadian hours,
// 24 to a free-running cycle of tau hours. tau must be positive and finite.
double circadian_time(double t, double marker_time, double marker_ct, double tau);

// A phase shift folded into (-tau / 2, tau / 2]. tau must be positive and finite.
double fold_shift(double shift, double tau);

// Durations in hours of the closed light and dark phases, split as the recorder splits
// its integrals (environment/phases.h), so integral_k / duration_k is a per-hour mean.
// Each step t[r-1] -> t[r] joins the phase in progress; fewer than two rows close nothing.
struct PhaseDurations {
  std::vector<double> light;
  std::vector<double> dark;
};

PhaseDurations phase_durations(std::span<const double> t, std::span<const double> ld);

// The same phases in time order, each with the times of the rows where it began and where
// it was closed (its duration is the sum of its steps, as above).
struct Phase {
  bool light;
  double start;
  double end;
  double duration;
};
std::vector<Phase> closed_phases(std::span<const double> t, std::span<const double> ld);

// The phase shift of a run against a control, cycle by cycle: for each of the control's
// peak times at or after `from`, the control's time minus the run's nearest peak time,
// folded into (-tau / 2, tau / 2], so an advance is positive. A control peak with no run
// peak within tau / 2 of it gets none.
struct Shift {
  double control_peak;
  double peak;
  double shift;
};
std::vector<Shift> phase_shifts(std::span<const double> control_peaks,
                                std::span<const double> peaks, double from, double tau);

// Mean over phases of integrals[k] / durations[k]; empty without phases. The two lists must
// be of one length: integrals of other phases than these would pair with the wrong ones.
std::optional<double> per_hour(std::span<const double> integrals,
                               std::span<const double> durations);

}  // namespace simdriver::analysis
