// A run's phase shift against its control at steady state: read cycle by cycle after the
// perturbation, and final only once the rhythm has settled.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace simdriver::analysis {

// How far a rhythm may still move for its shift to count as read at steady state, in hours.
inline constexpr double kDefaultSettle = 0.01;
// Two periods and two shifts need this many cycles read.
inline constexpr std::size_t kSettleCycles = 3;

enum class Settling { kSettled, kUnsettled, kNone };

// "settled", "unsettled" or "none".
const char* settling_name(Settling settling);

struct SettledShift {
  // The shifts of phase_shifts(control_peaks, peaks, from, tau): their number, the last two
  // and the change between them folded into (-tau / 2, tau / 2].
  std::size_t cycles = 0;
  std::optional<double> last;
  std::optional<double> previous;
  std::optional<double> change;
  // Settled when at least kSettleCycles cycles were read, the last change is within `settle`
  // and both of the run's last two periods (between its last three peaks after `from`) lie
  // within `settle` of tau; none without a single shift. `reason` says why not, with numbers.
  Settling settling = Settling::kNone;
  std::string reason;
  // The shift to report: the last one, when settled; never an unsettled number.
  std::optional<double> shift() const {
    return settling == Settling::kSettled ? last : std::nullopt;
  }
};

// control_peaks and peaks are refined clock peak times, ascending; tau is the control's
// free-running period (positive, finite) and settle a non-negative finite number of hours.
SettledShift settled_shift(std::span<const double> control_peaks, std::span<const double> peaks,
                           double from, double tau, double settle = kDefaultSettle);

}  // namespace simdriver::analysis
