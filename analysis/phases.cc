// Circadian time, folded phase shifts, and light/dark phase durations for per-hour means.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "analysis/analysis.h"
#include "analysis/series.h"

namespace simdriver::analysis {

namespace {

void check_tau(double tau, const char* what) {
  if (!(tau > 0) || !std::isfinite(tau))
    throw std::invalid_argument(std::string(what) + ": tau must be positive and finite");
}

}  // namespace

double circadian_time(double t, double marker_time, double marker_ct, double tau) {
  check_tau(tau, "circadian_time");
  // fmod is exact, so only the scaling rounds.
  double ct = std::fmod(marker_ct + (t - marker_time) * 24 / tau, 24.0);
  if (ct < 0) ct += 24;
  // A tiny negative remainder rounds up to 24 itself, which is 0.
  return ct >= 24 ? 0.0 : ct;
}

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

PhaseDurations phase_durations(std::span<const double> t, std::span<const double> ld) {
  detail::check_series(t, ld.size(), "phase_durations");
  PhaseDurations phases;
  if (t.size() < 2) return phases;
  // Only a light level of exactly 0 is dark, as for the recorder.
  auto light = [&](std::size_t r) { return ld[r] != 0.0; };
  double in_progress = 0;
  for (std::size_t r = 1; r < t.size(); ++r) {
    // The step belongs to the phase in force at its start.
    in_progress += t[r] - t[r - 1];
    if (light(r) && !light(r - 1)) {
      phases.dark.push_back(in_progress);
      in_progress = 0;
    } else if (!light(r) && light(r - 1)) {
      phases.light.push_back(in_progress);
      in_progress = 0;
    }
  }
  const std::size_t n = t.size();
  // After a last step across a switch, the phase it opened has no recorded time.
  if (light(n - 1) && light(n - 2)) {
    phases.light.push_back(in_progress);
  } else if (!light(n - 1) && !light(n - 2)) {
    phases.dark.push_back(in_progress);
  }
  return phases;
}

std::optional<double> per_hour(std::span<const double> integrals,
                               std::span<const double> durations) {
  const std::size_t n = std::min(integrals.size(), durations.size());
  if (n == 0) return {};
  double sum = 0;
  for (std::size_t k = 0; k < n; ++k) sum += integrals[k] / durations[k];
  return sum / static_cast<double>(n);
}

}  // namespace simdriver::analysis
