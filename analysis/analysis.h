// Peaks, periods, phase, amplitude and light/dark means of one recorded output.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace simdriver::analysis {

// A main turn must stand out by this fraction of the series' range.
inline constexpr double kDefaultProminence = 0.1;
// Periods and amplitude are read over this many of the last cycles.
inline constexpr int kDefaultCycles = 5;
// A period is a mean of intervals, and one interval has no spread: fewer cycles give none.
inline constexpr int kLeastCycles = 2;
inline constexpr const char* kLeastCyclesReason =
    "a period and its sd need at least 2 intervals between peaks";

// A turn up to this many hours from the light switch that starts or ends its move is the
// light's response, not the clock's;
inline constexpr double kLightResponseHours = 2;
// a turn ends at the switch when the series moves less than this fraction of the prominence
// threshold from the turn to the switch.
inline constexpr double kStillFraction = 0.1;
// A section's rhythm is arrhythmic with fewer main peaks than this,
inline constexpr std::size_t kLeastPeaks = 3;
// or with a period sd above this fraction of the period;
inline constexpr double kArrhythmicSdFraction = 0.1;
// damped when its amplitude falls by more than this fraction per cycle.
inline constexpr double kDampedFraction = 0.05;

enum class TurnKind { kPeak, kTrough };

// One main peak or trough: the extreme recorded row and the refined extreme.
struct Turn {
  TurnKind kind;
  std::size_t row;   // index of the extreme sample
  double row_time;   // t[row]
  double row_value;  // v[row]
  double time;       // refined time, between t[row - 1] and t[row + 1]
  double value;      // refined value
  // The light's direct response (see scheduled_turns): left out of periods, phases and
  // amplitudes.
  bool light_driven = false;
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
// have no turns. fraction must be positive and finite. No parabola spans a time of `breaks`
// (ascending): see refine.
std::vector<Turn> find_turns(std::span<const double> t, std::span<const double> v,
                             double fraction = kDefaultProminence,
                             std::span<const double> breaks = {});

struct Vertex {
  double time;
  double value;
};

// The vertex of the parabola through rows row - 1, row, row + 1. The row itself instead at
// either end of the series, when the parabola does not open the way `kind` needs (downward for
// a peak), when its vertex lies outside [t[row - 1], t[row + 1]], or when a time of `breaks`
// (ascending: light switches and section boundaries, where the series' slope jumps) lies
// strictly between t[row - 1] and t[row + 1].
Vertex refine(std::span<const double> t, std::span<const double> v, std::size_t row, TurnKind kind,
              std::span<const double> breaks = {});

enum class SectionKind { kCycles, kLight, kDark, kPulse };

// "cycles", "light", "dark" or "pulse".
const char* section_kind_name(SectionKind kind);

// A stretch of the run under one light rule and one parameter set.
struct Section {
  SectionKind kind;
  double start;  // [start, end); the run's last section includes its end
  double end;
  bool perturbed = false;
};

// The run's light, worked out from the light rules elsewhere.
struct Schedule {
  // [0, cycles_end) is the light/dark-cycle section; it is empty when
  // cycles_end <= 0 or lights_on is empty.
  double cycles_end = 0;
  // Lights-on times of the cycle schedule in that section, ascending.
  std::vector<double> lights_on;
  // [cycles_end, run_end] is the constant conditions after the cycles.
  double run_end = std::numeric_limits<double>::infinity();
  // The times the light level changes, ascending.
  std::vector<double> switches;
  // The sections in time order. Empty: the cycles [0, cycles_end) when there are any, then
  // [cycles_end, run_end] as one section of constant darkness.
  std::vector<Section> sections;
};

// schedule.sections, or the two sections they default to.
std::vector<Section> sections_of(const Schedule& schedule);

// The main turns of an output under `schedule`: find_turns with no parabola across a switch or
// a section boundary, each marked light_driven when its row lies in a light pulse; when it is
// at a switch: one within kLightResponseHours of it, the series moving less than
// kStillFraction of the prominence threshold (fraction times the range) between the turn's row
// and the switch's nearest row on that side, so that the switch ends or starts the move; or
// when it lies up to kLightResponseHours after a switch that the turn before it is at (the
// switch started the move into it).
std::vector<Turn> scheduled_turns(std::span<const double> t, std::span<const double> v,
                                  const Schedule& schedule, double fraction = kDefaultProminence);

struct SummaryOptions {
  int cycles = kDefaultCycles;  // K, at least kLeastCycles
  double fraction = kDefaultProminence;
};

enum class Rhythm { kRhythmic, kDamped, kArrhythmic, kDriven };

// "rhythmic", "damped", "arrhythmic" or "driven".
const char* rhythm_name(Rhythm rhythm);

// One output in one section. Its main peaks are those not light-driven whose refined time lies
// in the section; an interval is the time between consecutive ones.
struct SectionSummary {
  Section section;
  std::size_t peaks = 0;
  std::size_t light_driven_peaks = 0;
  // Mean and sample sd of the last K intervals (fewer if fewer exist); empty with fewer than 2.
  std::optional<double> period_h;
  std::optional<double> period_sd_h;
  // Peak minus trough: mean refined value of the last K + 1 main peaks minus that of the main
  // troughs after the first of them (with none, the one just before it). Empty without both.
  std::optional<double> amplitude;
  // amplitude over the time-weighted mean of the output from the first to the last of those
  // turns; empty unless that mean is positive.
  std::optional<double> relative_amplitude;
  // (A_last / A_first)^(1 / cycles) over those of the last K + 1 main peaks that have a main
  // trough either side, A a peak's value minus the mean of those two: below 1 as the rhythm
  // damps; empty with fewer than two such peaks.
  std::optional<double> damping_per_cycle;
  // A pulse, and light/dark cycles whose last K + 1 peaks, clock's and light-driven, are all
  // light-driven, are driven; then
  // arrhythmic with fewer than kLeastPeaks main peaks or a period sd above
  // kArrhythmicSdFraction of the period; damped with damping_per_cycle below
  // 1 - kDampedFraction; rhythmic otherwise. `reason` says which rule, with its numbers.
  Rhythm rhythm = Rhythm::kArrhythmic;
  std::string reason;
};

// The numbers a circadian biologist reads off one output. Periods, amplitude and phases are
// read within one section each and leave light-driven turns out.
struct Summary {
  std::size_t peaks = 0;               // main peaks in the run, light-driven ones not counted
  std::size_t light_driven_peaks = 0;  // the light-driven ones
  std::vector<SectionSummary> sections;  // one per section of the schedule
  // Which of `sections` the numbers below come from: the run's last section that is not a
  // pulse (period_h, period_sd_h, amplitude, ...); the last light/dark-cycle one
  // (period_ld_h); the last of constant light or darkness (period_free_h).
  std::optional<std::size_t> period_section, ld_section, free_section;
  std::optional<double> period_h;
  std::optional<double> period_sd_h;
  std::optional<double> period_ld_h;
  std::optional<double> period_free_h;
  std::optional<double> amplitude;
  std::optional<double> relative_amplitude;
  std::optional<double> damping_per_cycle;
  std::optional<double> last_peak_h;  // refined time of the last main peak
  // The last main peak in the cycle section minus the latest lights-on at or
  // before it; empty without such a peak or such a lights-on.
  std::optional<double> peak_zt_h;
  // The last lights-on of the cycles, and the circadian_time of the last main peak after them
  // with period_free_h as tau; empty without cycles, such a peak or that period.
  std::optional<double> last_lights_on_h;
  std::optional<double> last_peak_ct_h;
  // Time-weighted mean (trapezoid rule over the recorded span, divided by its
  // length; the value itself for one row), min and max. Empty without rows;
  // NaN when a value is NaN.
  std::optional<double> mean;
  std::optional<double> min;
  std::optional<double> max;
};

Summary summarize(std::span<const double> t, std::span<const double> v, const Schedule& schedule,
                  const SummaryOptions& options = {});

// The same from turns already found by scheduled_turns on t, v and schedule.
Summary summarize_turns(std::span<const double> t, std::span<const double> v,
                        const Schedule& schedule, const std::vector<Turn>& turns,
                        const SummaryOptions& options = {});

// Circadian time: CT 0 is subjective dawn, the last lights-on extrapolated with the
// free-running period tau, so CT(t) = 24 (t - last_lights_on) / tau folded into [0, 24).
// tau must be positive and finite.
double circadian_time(double t, double last_lights_on, double tau);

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
