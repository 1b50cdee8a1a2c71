// Circadian time, folded phase shifts against a control, and the light/dark phases for
// per-hour means.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "analysis/analysis.h"
#include "analysis/series.h"
#include "environment/phases.h"

namespace simdriver::analysis {

namespace {

// Written as a negated comparison so that a NaN tau throws as well as zero or a negative one.
void check_tau(double tau, const char* what) {
  if (!(tau > 0) || !std::isfinite(tau))
    throw std::invalid_argument(std::string(what) + ": tau must be positive and finite");
}

}  // namespace

double circadian_time(double t, double last_lights_on, double tau) {
  check_tau(tau, "circadian_time");
  // fmod is exact, so only the scaling rounds.
  double ct = std::fmod(24 * (t - last_lights_on) / tau, 24.0);
  // fmod keeps the sign of its first argument: with tau 24, 2 h before lights on gives -2, which
  // becomes 22.
  if (ct < 0) ct += 24;
  // A tiny negative remainder rounds up to 24 itself, which is 0.
  return ct >= 24 ? 0.0 : ct;
}

// Folds into (-tau / 2, tau / 2]. fmod leaves less than one tau either way, so a single correction
// is enough. With tau 24, 20 becomes -4, and both 12 and -12 give 12.
double fold_shift(double shift, double tau) {
  check_tau(tau, "fold_shift");
  double folded = std::fmod(shift, tau);
  if (folded > tau / 2) {
    folded -= tau;
  } else if (folded <= -tau / 2) {
    folded += tau;
  }
  return folded;
}

std::vector<Phase> closed_phases(std::span<const double> t, std::span<const double> ld) {
  detail::check_series(t, ld.size(), "closed_phases");
  std::vector<Phase> phases;
  // Also guards the n - 2 index after the loop, which would wrap around for fewer than two rows.
  if (t.size() < 2) return phases;
  // The phases as the recorder's integrals close them.
  double in_progress = 0, start = t[0];
  for (std::size_t r = 1; r < t.size(); ++r) {
    // The step belongs to the phase in force at its start.
    in_progress += t[r] - t[r - 1];
    if (const PhaseEnd closed = phase_closed_by_row(ld[r - 1], ld[r]); closed != PhaseEnd::kNone) {
      phases.push_back({closed == PhaseEnd::kLight, start, t[r], in_progress});
      in_progress = 0;
      start = t[r];
    }
  }
  const std::size_t n = t.size();
  // No later row can close the phase still in progress at the last row, so the light over the
  // final step decides whether it counts.
  if (const PhaseEnd closed = phase_closed_at_end(ld[n - 2], ld[n - 1]); closed != PhaseEnd::kNone)
    phases.push_back({closed == PhaseEnd::kLight, start, t[n - 1], in_progress});
  return phases;
}

PhaseDurations phase_durations(std::span<const double> t, std::span<const double> ld) {
  PhaseDurations durations;
  for (const Phase& p : closed_phases(t, ld)) (p.light ? durations.light : durations.dark).push_back(p.duration);
  return durations;
}

// Pairs each control peak at or after `from` with the nearest run peak within half a period.
// Control peaks without one are skipped, so the result may be shorter than control_peaks. Run
// peaks are not filtered by `from`, and one may serve two control peaks.
std::vector<Shift> phase_shifts(std::span<const double> control_peaks,
                                std::span<const double> peaks, double from, double tau) {
  check_tau(tau, "phase_shifts");
  std::vector<Shift> shifts;
  for (const double c : control_peaks) {
    if (!(c >= from)) continue;
    double best = 0;
    bool found = false;
    for (const double p : peaks) {
      // The strict comparison keeps the earlier-listed peak on a tie.
      if (std::abs(p - c) <= tau / 2 && (!found || std::abs(p - c) < std::abs(best - c))) {
        best = p;
        found = true;
      }
    }
    // Positive when the run is early: control 110 and peak 107 give 3.
    if (found) shifts.push_back({c, best, fold_shift(c - best, tau)});
  }
  return shifts;
}

// Averages the phases' own rates, unweighted by length: integrals 6 and 12 over 12 and 6 h give
// (0.5 + 2) / 2 = 1.25, not 18 / 18 = 1.
std::optional<double> per_hour(std::span<const double> integrals,
                               std::span<const double> durations) {
  const std::size_t n = integrals.size();
  if (durations.size() != n)
    throw std::invalid_argument("per_hour: " + std::to_string(n) + " integrals for " +
                                std::to_string(durations.size()) +
                                " phases; each integral belongs to one phase");
  if (n == 0) return {};
  double sum = 0;
  for (std::size_t k = 0; k < n; ++k) sum += integrals[k] / durations[k];
  return sum / static_cast<double>(n);
}

}  // namespace simdriver::analysis
