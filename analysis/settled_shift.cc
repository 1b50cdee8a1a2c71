// The shift of a run against its control, and whether its rhythm has settled.
#include "analysis/settled_shift.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "analysis/analysis.h"

namespace simdriver::analysis {
namespace {

// Hours in a message: enough digits to see a difference of a tenth of `settle`.
std::string hours(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4g", v);
  return buf;
}

}  // namespace

const char* settling_name(Settling settling) {
  switch (settling) {
    case Settling::kSettled: return "settled";
    case Settling::kUnsettled: return "unsettled";
    case Settling::kNone: return "none";
  }
  return "none";
}

SettledShift settled_shift(std::span<const double> control_peaks, std::span<const double> peaks,
                           double from, double tau, double settle) {
  if (!(settle >= 0) || !std::isfinite(settle))
    throw std::invalid_argument("settled_shift: settle must be a non-negative finite number");
  const std::vector<Shift> shifts = phase_shifts(control_peaks, peaks, from, tau);
  SettledShift s;
  s.cycles = shifts.size();
  if (shifts.empty()) {
    s.reason = "no peak after the pulse lies within half a period of a control peak";
    return s;
  }
  const std::size_t n = shifts.size();
  s.last = shifts[n - 1].shift;
  s.settling = Settling::kUnsettled;
  if (n >= 2) {
    s.previous = shifts[n - 2].shift;
    s.change = fold_shift(*s.last - *s.previous, tau);
  }
  if (n < kSettleCycles) {
    s.reason = "read over " + std::to_string(n) + " cycle" + (n == 1 ? "" : "s") + "; settling needs " +
               std::to_string(kSettleCycles);
    return s;
  }
  if (!(std::abs(*s.change) <= settle)) {
    s.reason = "the shift changed by " + hours(*s.change) + " h over the last cycle, more than " +
               hours(settle) + " h";
    return s;
  }
  // The run's own periods, between its consecutive peaks: a shift near half a period may pair
  // a control peak with either neighbour, and its fold hides that, but a period does not.
  std::vector<double> after;
  for (const double p : peaks)
    if (p >= from) after.push_back(p);
  if (after.size() < kSettleCycles) {
    s.reason = "the run has " + std::to_string(after.size()) + " peaks after the pulse; settling needs " +
               std::to_string(kSettleCycles);
    return s;
  }
  const std::size_t m = after.size();
  for (const std::size_t k : {m - 1, m - 2}) {
    const double period = after[k] - after[k - 1];
    if (!(std::abs(period - tau) <= settle)) {
      s.reason = std::string(k == m - 1 ? "the last" : "the one but last") + " period " + hours(period) +
                 " h is " + hours(period - tau) + " h from the control's " + hours(tau) +
                 " h, more than " + hours(settle) + " h";
      return s;
    }
  }
  s.settling = Settling::kSettled;
  return s;
}

}  // namespace simdriver::analysis
