// The light switches, the pulse and perturbation windows and the sections of a run, found by
// asking ld itself between every time at which one of its rules may change.
#include "environment/light_facts.h"

#include <algorithm>
#include <cmath>

#include "environment/ld.h"
#include "environment/schedule.h"

namespace simdriver {
namespace {

// ld between consecutive switch times, where it is constant: level[i] holds on
// [edges[i], edges[i + 1]).
struct Pieces {
  // Holds one entry more than level: piece i runs from edges[i] to edges[i + 1].
  std::vector<double> edges;  // 0, the switch times, tmax
  std::vector<double> level;
};

// Samples ld once per piece, at its midpoint, where rounding at an edge cannot pick the
// neighbour's level. One sample speaks for the whole piece, so switch_times must list every time
// the light can change; an edge without a change does no harm.
Pieces pieces(const Environment& e, double tmax) {
  Pieces p;
  p.edges.push_back(0);
  for (const double t : switch_times(e, tmax)) p.edges.push_back(t);
  p.edges.push_back(tmax);
  for (std::size_t i = 0; i + 1 < p.edges.size(); ++i)
    p.level.push_back(ld(e, p.edges[i] + (p.edges[i + 1] - p.edges[i]) / 2));
  return p;
}

// NaN differs from itself, so a plain == would report a switch at every edge inside a stretch of
// NaN light.
bool same_level(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Keeps only the edges where the level really changes. The loop starts at 1, so 0 and tmax are
// never reported.
std::vector<double> switches_of(const Pieces& p) {
  std::vector<double> s;
  for (std::size_t i = 1; i < p.level.size(); ++i)
    if (!same_level(p.level[i - 1], p.level[i])) s.push_back(p.edges[i]);
  return s;
}

}  // namespace

std::optional<Window> perturbation_window(const Environment& e, double tmax) {
  if (e.perturbed_parameter() == 0) return {};
  if (e.perturbation_factor() == 1) return {};
  const Window set = e.perturbation_window();
  const Window w{std::max(set.start, 0.0), std::min(set.end, tmax)};
  if (w.empty()) return {};
  return w;
}

std::optional<Window> pulse_window(const Environment& e, double tmax) {
  const Window set = e.pulse();
  const Window w{std::max(set.start, 0.0), std::min(set.end, tmax)};
  if (w.empty()) return {};
  // The search compares exact doubles against the unclipped ends. A pulse that starts at or before
  // 0 can therefore qualify only through its end, since s has no entry at 0.
  const std::vector<double> s = switches_of(pieces(e, tmax));
  const auto is_switch = [&](double t) { return std::binary_search(s.begin(), s.end(), t); };
  if (!is_switch(set.start) && !is_switch(set.end)) return {};
  return w;
}

std::vector<double> light_switches(const Environment& e, double tmax) {
  // Written as a negation so that a NaN tmax also gives an empty result.
  if (!(tmax > 0)) return {};
  return switches_of(pieces(e, tmax));
}

// Classifies each piece by its midpoint, then extends the last section or opens a new one.
std::vector<RunSection> run_sections(const Environment& e, double tmax) {
  if (!(tmax > 0)) return {};
  const Pieces p = pieces(e, tmax);
  const CycleSchedule cycles = cycle_schedule(e, tmax);
  const std::optional<Window> pulse = pulse_window(e, tmax);
  const std::optional<Window> perturbation = perturbation_window(e, tmax);
  const double switch_time = e.switch_time();
  const double dark_from = e.darkness_start();
  std::vector<RunSection> sections;
  std::vector<double> levels;  // of each section's last piece, for merging constant lights
  for (std::size_t i = 0; i + 1 < p.edges.size(); ++i) {
    const double a = p.edges[i], b = p.edges[i + 1], mid = a + (b - a) / 2;
    const auto inside = [&](const std::optional<Window>& w) {
      return w && mid >= w->start && mid < w->end;
    };
    LightRule rule = is_dark(p.level[i]) ? LightRule::kDark : LightRule::kLight;
    if (inside(pulse)) {
      rule = LightRule::kPulse;
    } else if (cycles.has_cycles && b <= cycles.cycles_end && mid < switch_time && mid < dark_from) {
      rule = LightRule::kCycles;
    }
    const bool perturbed = inside(perturbation);
    if (!sections.empty()) {
      // Levels count only for constant light: the lit and dark pieces of cycles differ in level
      // and still merge, so 12:12 cycles up to 48 give one section 0-48.
      RunSection& last = sections.back();
      const bool same = last.rule == rule && last.perturbed == perturbed &&
                        (rule != LightRule::kLight || same_level(levels.back(), p.level[i]));
      if (same) {
        // levels needs no update here, as a merged constant light has the same level and other
        // rules never read it.
        last.end = b;
        continue;
      }
    }
    sections.push_back({rule, a, b, perturbed});
    levels.push_back(p.level[i]);
  }
  return sections;
}

}  // namespace simdriver
