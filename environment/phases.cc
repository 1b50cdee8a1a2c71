// The light and dark phases of recorded rows.
#include "environment/phases.h"

#include "environment/environment.h"

namespace simdriver {

// Both functions reduce two levels to light or dark and compare them. A change closes the earlier
// row's phase here; no change leaves that phase for phase_closed_at_end, so a pair gets a phase
// from exactly one function.
PhaseEnd phase_closed_by_row(double before, double level) {
  const bool light_now = !is_dark(level), light_before = !is_dark(before);
  if (light_now && !light_before) return PhaseEnd::kDark;
  if (!light_now && light_before) return PhaseEnd::kLight;
  return PhaseEnd::kNone;
}

PhaseEnd phase_closed_at_end(double before, double last) {
  const bool light_now = !is_dark(last), light_before = !is_dark(before);
  if (light_now && light_before) return PhaseEnd::kLight;
  if (!light_now && !light_before) return PhaseEnd::kDark;
  return PhaseEnd::kNone;
}

}  // namespace simdriver
