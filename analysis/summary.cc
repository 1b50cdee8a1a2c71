// One output's summary: per section its main peaks, period, amplitude, damping and rhythm; the
// run's phases, mean, min and max.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "analysis/analysis.h"

namespace simdriver::analysis {

namespace {

// Turns found elsewhere and the series itself are reduced here to figures per section, then for
// the whole run. summarize finds the turns and passes them to summarize_turns, which cuts the run
// with sections_of and gives each section to summarize_section. That keeps the section's turns,
// derives period, amplitude and damping from them, and calls judge last, because judge reads those
// fields. Run-wide figures are then copied from chosen sections or taken from the full turn list.
// Turns must come in time order, and a figure the data cannot support stays an empty optional.
bool has_cycles(const Schedule& s) { return s.cycles_end > 0 && !s.lights_on.empty(); }

// The refined time lies in the section; the run's last section includes its end.
bool in_section(const Section& s, bool last, double time) {
  // Half-open sections count a turn on a shared boundary once: with sections 0 to 48 and 48 to 96,
  // a peak at 48 belongs to the second, and one at 96 is kept only because that section is the
  // last.
  return time >= s.start && (time < s.end || (last && time <= s.end));
}

// The time-weighted mean over [a, b] of the series joined by straight lines (the trapezoid
// rule, its ends interpolated); empty unless rows span [a, b] and a < b.
std::optional<double> mean_between(std::span<const double> t, std::span<const double> v, double a,
                                   double b) {
  // The empty test must come first, since front() and back() need a row. Writing !(a < b) also
  // turns away a NaN bound.
  if (t.empty() || !(a < b) || a < t.front() || b > t.back()) return {};
  const auto at = [&](double x) {
    // k is the first row after x, so t[k - 1] <= x < t[k] and the divisor below is positive even
    // where times repeat. An x equal to the last time gives k == t.size().
    const auto k = static_cast<std::size_t>(std::upper_bound(t.begin(), t.end(), x) - t.begin());
    if (k == 0) return v.front();
    if (k == t.size()) return v.back();
    const double f = (x - t[k - 1]) / (t[k] - t[k - 1]);
    return v[k - 1] + f * (v[k] - v[k - 1]);
  };
  // Rows from first up to end lie strictly inside (a, b); both ends come from `at`. For times 0,
  // 1, 2 with values 0, 2, 4 over [0.5, 1.5], the areas are 0.75 and 1.25, so the mean is 2. With
  // no row inside, the loop is skipped and a single trapezoid remains.
  const auto first = static_cast<std::size_t>(std::upper_bound(t.begin(), t.end(), a) - t.begin());
  const auto end = static_cast<std::size_t>(std::lower_bound(t.begin(), t.end(), b) - t.begin());
  double area = 0, x = a, y = at(a);
  for (std::size_t i = first; i < end; ++i) {
    area += 0.5 * (y + v[i]) * (t[i] - x);
    x = t[i];
    y = v[i];
  }
  area += 0.5 * (y + at(b)) * (b - x);
  return area / (b - a);
}

// Arguments reach snprintf as doubles, so a pattern may use only floating-point conversions, and
// counts are cast and printed with %.0f. Text beyond 159 characters is cut.
std::string format(const char* pattern, double a, double b = 0, double c = 0) {
  char buf[160];
  std::snprintf(buf, sizeof buf, pattern, a, b, c);
  return buf;
}

// `last_driven`: the section's last K + 1 peaks are all light-driven.
void judge(SectionSummary& s, bool last_driven) {
  // The first matching test wins. The light-driven cases precede the peak count because s.peaks
  // leaves driven peaks out: a fully driven section would otherwise read as having no main peaks.
  if (s.section.kind == SectionKind::kPulse) {
    s.rhythm = Rhythm::kDriven;
    s.reason = "a light pulse: every turn in it is light-driven";
  } else if (s.section.kind == SectionKind::kCycles && last_driven) {
    s.rhythm = Rhythm::kDriven;
    // Only the last K + 1 peaks were tested, so earlier clock peaks may exist; "all" is claimed
    // only when s.peaks is 0.
    s.reason = s.peaks == 0 ? format("all %.0f main peaks are light-driven",
                                     static_cast<double>(s.light_driven_peaks))
                            : std::string("the last main peaks are all light-driven");
  } else if (s.peaks < kLeastPeaks) {
    s.rhythm = Rhythm::kArrhythmic;
    s.reason = s.peaks == 0   ? std::string("no main peaks")
               : s.peaks == 1 ? format("1 main peak, fewer than %.0f", static_cast<double>(kLeastPeaks))
                              : format("%.0f main peaks, fewer than %.0f",
                                       static_cast<double>(s.peaks), static_cast<double>(kLeastPeaks));
  } else if (s.period_h && s.period_sd_h && *s.period_sd_h > kArrhythmicSdFraction * *s.period_h) {
    s.rhythm = Rhythm::kArrhythmic;
    s.reason = format("period sd %.3g h is above %.0f%% of the %.4g h period", *s.period_sd_h,
                      100 * kArrhythmicSdFraction, *s.period_h);
  } else if (s.damping_per_cycle && *s.damping_per_cycle < 1 - kDampedFraction) {
    // damping_per_cycle is the ratio of one cycle's height to the one before: 0.9 reads as a fall
    // of 10%. A ratio above 1 is growth and never lands here.
    s.rhythm = Rhythm::kDamped;
    s.reason = format("the amplitude falls by %.3g%% per cycle, more than %.0f%%",
                      100 * (1 - *s.damping_per_cycle), 100 * kDampedFraction);
  } else {
    s.rhythm = Rhythm::kRhythmic;
  }
}

SectionSummary summarize_section(std::span<const double> t, std::span<const double> v,
                                 const std::vector<Turn>& turns, const Section& section, bool last,
                                 std::size_t cycles) {
  SectionSummary s;
  s.section = section;
  // The clock's turns in the section, in time order; whether its last K + 1 peaks of either
  // kind are all the light's.
  std::vector<const Turn*> mine;
  std::vector<bool> driven_peaks;
  // driven_peaks takes peaks of both kinds, while `mine` takes only the clock's turns, so
  // neighbours in `mine` need not be neighbours in the series.
  for (const Turn& turn : turns) {
    if (!in_section(section, last, turn.time)) continue;
    if (turn.kind == TurnKind::kPeak) driven_peaks.push_back(turn.light_driven);
    if (turn.light_driven) {
      if (turn.kind == TurnKind::kPeak) ++s.light_driven_peaks;
      continue;
    }
    mine.push_back(&turn);
    if (turn.kind == TurnKind::kPeak) ++s.peaks;
  }
  // The window shrinks to the peaks there are, and must not be empty because all_of is true of an
  // empty range. With cycles = 3 and flags no, yes, yes, yes, yes, the last four are all driven
  // although s.peaks is 1.
  const std::size_t window = std::min(driven_peaks.size(), cycles + 1);
  const bool all_driven = window > 0 && std::all_of(driven_peaks.end() - static_cast<std::ptrdiff_t>(window),
                                                    driven_peaks.end(), [](bool d) { return d; });
  // Positions in `mine` of the last K + 1 peaks.
  std::vector<std::size_t> used;
  // Walking back and inserting at the front leaves `used` ascending. The index is tested before it
  // is decremented, so the unsigned i stops properly at 0.
  for (std::size_t i = mine.size(); i-- > 0 && used.size() < cycles + 1;)
    if (mine[i]->kind == TurnKind::kPeak) used.insert(used.begin(), i);

  // The sample deviation divides by n - 1, so it needs two intervals, hence three peaks. Peaks at
  // 10, 34 and 59 give intervals 24 and 25, a period of 24.5 and a deviation of about 0.71.
  if (used.size() >= 3) {
    const double n = static_cast<double>(used.size() - 1);
    double mean = 0;
    for (std::size_t k = 1; k < used.size(); ++k) mean += mine[used[k]]->time - mine[used[k - 1]]->time;
    mean /= n;
    double squares = 0;
    for (std::size_t k = 1; k < used.size(); ++k) {
      const double d = mine[used[k]]->time - mine[used[k - 1]]->time - mean;
      squares += d * d;
    }
    s.period_h = mean;
    s.period_sd_h = std::sqrt(squares / (n - 1));
  }

  if (!used.empty()) {
    double peak_sum = 0;
    for (const std::size_t i : used) peak_sum += mine[i]->value;
    double trough_sum = 0;
    // first and end bracket the turns that enter the amplitude, so that the mean it is divided by
    // covers the same stretch.
    std::size_t troughs = 0, first = used.front(), end = used.front();
    for (std::size_t i = used.front() + 1; i < mine.size(); ++i) {
      if (mine[i]->kind != TurnKind::kTrough) continue;
      trough_sum += mine[i]->value;
      ++troughs;
      end = i;
    }
    // With no clock trough after the first used peak, the nearest one before it stands in, and
    // first moves back to it.
    if (troughs == 0) {
      for (std::size_t i = used.front(); i-- > 0;) {
        if (mine[i]->kind != TurnKind::kTrough) continue;
        trough_sum = mine[i]->value;
        troughs = 1;
        first = i;
        break;
      }
    }
    // The stretch ends at the later of the last trough and the last peak.
    end = std::max(end, used.back());
    if (troughs > 0) {
      s.amplitude = peak_sum / static_cast<double>(used.size()) - trough_sum / static_cast<double>(troughs);
      // The refined times may fall outside what mean_between accepts, which leaves the ratio
      // empty, as does a mean that is not positive.
      const std::optional<double> mean = mean_between(t, v, mine[first]->time, mine[end]->time);
      if (mean && *mean > 0) s.relative_amplitude = *s.amplitude / *mean;
    }
  }

  // Each used peak's height over the mean of the troughs either side of it, for the damping
  // per cycle; a peak without both is left out, so that every height is measured alike.
  std::optional<std::pair<std::size_t, double>> first_height, last_height;
  // k counts places in `used`, so a peak skipped below still counts as a cycle between the first
  // and last heights.
  for (std::size_t k = 0; k < used.size(); ++k) {
    const std::size_t i = used[k];
    if (i == 0 || i + 1 >= mine.size() || mine[i - 1]->kind != TurnKind::kTrough ||
        mine[i + 1]->kind != TurnKind::kTrough)
      continue;
    // A peak of 10 between troughs of 2 and 4 has height 7.
    const double height = mine[i]->value - (mine[i - 1]->value + mine[i + 1]->value) / 2;
    if (!first_height) first_height = {k, height};
    last_height = {k, height};
  }
  // This is the geometric mean ratio per cycle: heights 8 at k = 0 and 2 at k = 2 give (2 /
  // 8)^(1/2) = 0.5. Two different peaks are needed for a nonzero exponent divisor, and positive
  // heights for a real root.
  if (first_height && last_height && last_height->first > first_height->first &&
      first_height->second > 0 && last_height->second > 0)
    s.damping_per_cycle = std::pow(last_height->second / first_height->second,
                                   1.0 / static_cast<double>(last_height->first - first_height->first));
  judge(s, all_driven);
  return s;
}

}  // namespace

const char* section_kind_name(SectionKind kind) {
  switch (kind) {
    case SectionKind::kCycles: return "cycles";
    case SectionKind::kLight: return "light";
    case SectionKind::kDark: return "dark";
    case SectionKind::kPulse: return "pulse";
  }
  return "?";
}

const char* rhythm_name(Rhythm rhythm) {
  switch (rhythm) {
    case Rhythm::kRhythmic: return "rhythmic";
    case Rhythm::kDamped: return "damped";
    case Rhythm::kArrhythmic: return "arrhythmic";
    case Rhythm::kDriven: return "driven";
  }
  return "?";
}

// A schedule's own sections are returned as they are. Otherwise the cycles, if there are any, are
// followed by one dark section up to run_end, so the list is never empty.
std::vector<Section> sections_of(const Schedule& schedule) {
  if (!schedule.sections.empty()) return schedule.sections;
  std::vector<Section> sections;
  if (has_cycles(schedule)) sections.push_back({SectionKind::kCycles, 0, schedule.cycles_end});
  sections.push_back({SectionKind::kDark, schedule.cycles_end, schedule.run_end});
  return sections;
}

Summary summarize(std::span<const double> t, std::span<const double> v, const Schedule& schedule,
                  const SummaryOptions& options) {
  return summarize_turns(t, v, schedule, scheduled_turns(t, v, schedule, options.fraction), options);
}

// A caller that also needs the turns finds them once and passes them here, so its peaks and this
// summary agree.
Summary summarize_turns(std::span<const double> t, std::span<const double> v,
                        const Schedule& schedule, const std::vector<Turn>& turns,
                        const SummaryOptions& options) {
  // The check comes before the cast to size_t, which would turn a negative count into a huge
  // window.
  if (options.cycles < 1) throw std::invalid_argument("summarize: cycles must be at least 1");
  if (t.size() != v.size()) throw std::invalid_argument("summarize: times and values differ in length");
  const auto cycles = static_cast<std::size_t>(options.cycles);
  Summary s;

  const std::vector<Section> sections = sections_of(schedule);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    s.sections.push_back(
        summarize_section(t, v, turns, sections[i], i + 1 == sections.size(), cycles));
    const SectionKind kind = sections[i].kind;
    // Later sections overwrite earlier ones, so the last of each sort wins. For cycles, dark,
    // pulse, the period comes from section 1, as a pulse is passed over.
    if (kind != SectionKind::kPulse) s.period_section = i;
    if (kind == SectionKind::kCycles) s.ld_section = i;
    if (kind == SectionKind::kLight || kind == SectionKind::kDark) s.free_section = i;
  }
  if (s.period_section) {
    const SectionSummary& p = s.sections[*s.period_section];
    s.period_h = p.period_h;
    s.period_sd_h = p.period_sd_h;
    s.amplitude = p.amplitude;
    s.relative_amplitude = p.relative_amplitude;
    s.damping_per_cycle = p.damping_per_cycle;
  }
  if (s.ld_section) s.period_ld_h = s.sections[*s.ld_section].period_h;
  if (s.free_section) s.period_free_h = s.sections[*s.free_section].period_h;

  const bool cycles_known = has_cycles(schedule);
  if (cycles_known) s.last_lights_on_h = schedule.lights_on.back();
  std::optional<double> last_in_cycles, last_after;
  // This pass covers the whole run regardless of sections, and because turns are in time order
  // each overwritten time ends as the latest.
  for (const Turn& turn : turns) {
    if (turn.kind != TurnKind::kPeak) continue;
    if (turn.light_driven) {
      ++s.light_driven_peaks;
      continue;
    }
    ++s.peaks;
    s.last_peak_h = turn.time;
    if (turn.time >= 0 && turn.time < schedule.cycles_end) last_in_cycles = turn.time;
    if (turn.time >= schedule.cycles_end) last_after = turn.time;
  }
  if (cycles_known && last_in_cycles) {
    const auto after = std::upper_bound(schedule.lights_on.begin(), schedule.lights_on.end(),
                                        *last_in_cycles);
    // The element before upper_bound is the last lights-on at or before the peak: with lights on
    // at 0, 24 and 48, a peak at 56 gives 8. A peak before the first lights-on leaves the field
    // empty.
    if (after != schedule.lights_on.begin()) s.peak_zt_h = *last_in_cycles - *(after - 1);
  }
  // cycles_known guarantees that last_lights_on_h was set above, and the period must be positive
  // and finite because it scales the time.
  if (cycles_known && last_after && s.period_free_h && *s.period_free_h > 0 &&
      std::isfinite(*s.period_free_h))
    s.last_peak_ct_h = circadian_time(*last_after, *s.last_lights_on_h, *s.period_free_h);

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
    // A single row spans no time, so its value is the mean; otherwise uneven rows are weighted by
    // spacing. Times 0, 1, 3 with values 0, 2, 2 give 5 / 3.
    s.mean = v.size() == 1 ? v[0] : area / (t.back() - t.front());
    s.min = lo;
    s.max = hi;
  }
  return s;
}

}  // namespace simdriver::analysis
