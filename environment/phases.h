// How a run's recorded rows split into light and dark phases: the rule the light/dark
// integrals are made by, and the one any reader of the recorded light levels splits them by.
#pragma once

namespace simdriver {

// Which phase a recorded row, or the end of the recording, closes.
enum class PhaseEnd { kNone, kLight, kDark };

// A row is light unless its level is exactly 0 (is_dark). Each step from one row to the next
// belongs to the phase in force at the earlier row; the row recorded with `level` after a row
// with `before` closes that phase when the two differ: a dark phase when the light came on, a
// light phase when it went off.
PhaseEnd phase_closed_by_row(double before, double level);

// At the end of a recording whose last two rows have these levels: the phase in progress,
// when both rows are in it. After a last step across a switch the phase that step opened has
// no recorded time, and the one it ended was closed by its row.
PhaseEnd phase_closed_at_end(double before, double last);

}  // namespace simdriver
