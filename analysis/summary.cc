// One output's summary: peak count, periods per section, phase, amplitude, mean, min, max.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "analysis/analysis.h"

namespace simdriver::analysis {

namespace {

struct Period {
  std::optional<double> mean;
  std::optional<double> sd;
};

// Mean and sample sd of the last `cycles` intervals between consecutive main
// peaks whose refined times lie in the section. A section is one stretch of time,
// so its peaks are consecutive among all peaks; walking back, the first peak
// outside it after some inside ends the walk.
template <class InSection>
Period last_intervals(const std::vector<Turn>& turns, std::size_t cycles, InSection in_section) {
  std::size_t count = 0;
  double mean = 0, m2 = 0;  // Welford's running mean and sum of squared deviations
  std::optional<double> later;
  for (auto it = turns.rbegin(); it != turns.rend() && count < cycles; ++it) {
    if (it->kind != TurnKind::kPeak) continue;
    if (!in_section(it->time)) {
      if (later) break;
      continue;
    }
    if (later) {
      const double interval = *later - it->time;
      ++count;
      const double delta = interval - mean;
      mean += delta / static_cast<double>(count);
      m2 += delta * (interval - mean);
    }
    later = it->time;
  }
  if (count < 2) return {};
  return {mean, std::sqrt(m2 / static_cast<double>(count - 1))};
}

std::optional<double> amplitude(const std::vector<Turn>& turns, std::size_t cycles) {
  // Index of the first of the last cycles + 1 peaks.
  std::size_t first = turns.size();
  std::size_t peaks = 0;
  double peak_sum = 0;
  for (std::size_t i = turns.size(); i-- > 0 && peaks < cycles + 1;) {
    if (turns[i].kind != TurnKind::kPeak) continue;
    ++peaks;
    peak_sum += turns[i].value;
    first = i;
  }
  if (peaks == 0) return {};
  std::size_t troughs = 0;
  double trough_sum = 0;
  // Turns alternate, so the troughs after the first peak are every other turn.
  for (std::size_t i = first + 1; i < turns.size(); i += 2) {
    ++troughs;
    trough_sum += turns[i].value;
  }
  if (troughs == 0) {
    if (first == 0) return {};
    troughs = 1;
    trough_sum = turns[first - 1].value;
  }
  return peak_sum / static_cast<double>(peaks) - trough_sum / static_cast<double>(troughs);
}

}  // namespace

Summary summarize(std::span<const double> t, std::span<const double> v, const Schedule& schedule,
                  const SummaryOptions& options) {
  if (options.cycles < 1) throw std::invalid_argument("summarize: cycles must be at least 1");
  const std::vector<Turn> turns = find_turns(t, v, options.fraction);
  const auto cycles = static_cast<std::size_t>(options.cycles);
  Summary s;

  for (const Turn& turn : turns) {
    if (turn.kind != TurnKind::kPeak) continue;
    ++s.peaks;
    s.last_peak_h = turn.time;
  }

  const Period whole = last_intervals(turns, cycles, [](double) { return true; });
  s.period_h = whole.mean;
  s.period_sd_h = whole.sd;

  const bool has_cycles = schedule.cycles_end > 0 && !schedule.lights_on.empty();
  auto in_cycles = [&](double time) { return time >= 0 && time < schedule.cycles_end; };
  if (has_cycles) s.period_ld_h = last_intervals(turns, cycles, in_cycles).mean;
  s.period_free_h = last_intervals(turns, cycles, [&](double time) {
                      return time >= schedule.cycles_end && time <= schedule.run_end;
                    }).mean;

  if (has_cycles) {
    const auto last_in_cycles = std::find_if(turns.rbegin(), turns.rend(), [&](const Turn& turn) {
      return turn.kind == TurnKind::kPeak && in_cycles(turn.time);
    });
    if (last_in_cycles != turns.rend()) {
      const double time = last_in_cycles->time;
      const auto after =
          std::upper_bound(schedule.lights_on.begin(), schedule.lights_on.end(), time);
      if (after != schedule.lights_on.begin()) s.peak_zt_h = time - *(after - 1);
    }
  }

  s.amplitude = amplitude(turns, cycles);

  if (!v.empty()) {
    double lo = v[0], hi = v[0];
    bool nan = false;
    double area = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (std::isnan(v[i])) nan = true;
      lo = std::min(lo, v[i]);
      hi = std::max(hi, v[i]);
      if (i > 0) area += 0.5 * (v[i - 1] + v[i]) * (t[i] - t[i - 1]);
    }
    // std::min and std::max drop a NaN that is not first; the mean keeps it anyway.
    if (nan) lo = hi = std::nan("");
    s.mean = v.size() == 1 ? v[0] : area / (t.back() - t.front());
    s.min = lo;
    s.max = hi;
  }
  return s;
}

}  // namespace simdriver::analysis
