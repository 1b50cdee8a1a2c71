// The light switches, the pulse and perturbation windows and the sections of a run, found by
// asking ld itself between every time at which one of its rules may change.
#include "environment/light_facts.h"

#include <algorithm>
#include <cmath>

#include "environment/ld.h"
#include "environment/schedule.h"

namespace simdriver {
namespace {

// Past this many cycles the cycle's own times are not listed: no schedule anyone reads.
constexpr double kMostCycles = 1e7;

// The times at which a rule of ld may change the level, in (0, tmax), ascending, each once:
// the cycle's lights-on and lights-off while the cycle rule can be in force, the switch to
// constant light, darkness after it, and the pulse's ends.
std::vector<double> breakpoints(const Environment& e, double tmax, bool with_perturbation) {
  std::vector<double> times;
  auto add = [&](double t) {
    if (t > 0 && t < tmax) times.push_back(t);
  };
  const double period = e.cycle_period();
  const double light = e.light_duration();
  const double offset = e.phase_offset();
  const double switch_time = e.switch_time();
  const double constant = e.constant_light_length();
  // The cycle rule holds before both the switch and the darkness after constant light.
  const double cycles_until = std::min({switch_time, switch_time + constant, tmax});
  if (cycles_until > 0 && std::isfinite(offset) && std::isfinite(light)) {
    if (period == 0) {
      // mod(a, 0) = a: light while offset + t < light.
      add(light - offset);
    } else if (std::isfinite(period) && cycles_until / std::abs(period) <= kMostCycles) {
      // mod(offset + t, period) restarts where offset + t is a whole number of periods and
      // reaches `light` where offset + t - light is.
      const double p = std::abs(period);
      for (const double shift : {offset, offset - light}) {
        for (double k = std::floor(shift / p) - 1;; k += 1) {
          const double t = k * p - shift;
          if (t >= cycles_until) break;
          if (t > 0) times.push_back(t);
        }
      }
    }
  }
  add(switch_time);
  add(switch_time + constant);
  add(e.pulse_start());
  add(e.pulse_end());
  if (with_perturbation) {
    if (const std::optional<Window> w = perturbation_window(e, tmax)) {
      add(w->start);
      add(w->end);
    }
  }
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  return times;
}

// ld between consecutive breakpoints, where it is constant: level[i] holds on
// [edges[i], edges[i + 1]).
struct Pieces {
  std::vector<double> edges;  // 0, the breakpoints, tmax
  std::vector<double> level;
};

Pieces pieces(const Environment& e, double tmax, bool with_perturbation) {
  Pieces p;
  p.edges.push_back(0);
  for (const double t : breakpoints(e, tmax, with_perturbation)) p.edges.push_back(t);
  p.edges.push_back(tmax);
  for (std::size_t i = 0; i + 1 < p.edges.size(); ++i)
    p.level.push_back(ld(e, p.edges[i] + (p.edges[i + 1] - p.edges[i]) / 2));
  return p;
}

bool same_level(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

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
  const Window w{std::max(e.perturbation_start(), 0.0), std::min(e.perturbation_end(), tmax)};
  if (!(w.end > w.start)) return {};
  return w;
}

std::optional<Window> pulse_window(const Environment& e, double tmax) {
  const double start = e.pulse_start(), end = e.pulse_end();
  const Window w{std::max(start, 0.0), std::min(end, tmax)};
  if (!(w.end > w.start)) return {};
  const std::vector<double> s = switches_of(pieces(e, tmax, false));
  const auto is_switch = [&](double t) { return std::binary_search(s.begin(), s.end(), t); };
  if (!is_switch(start) && !is_switch(end)) return {};
  return w;
}

std::vector<double> light_switches(const Environment& e, double tmax) {
  if (!(tmax > 0)) return {};
  return switches_of(pieces(e, tmax, false));
}

std::vector<RunSection> run_sections(const Environment& e, double tmax) {
  if (!(tmax > 0)) return {};
  const Pieces p = pieces(e, tmax, true);
  const CycleSchedule cycles = cycle_schedule(e, tmax);
  const std::optional<Window> pulse = pulse_window(e, tmax);
  const std::optional<Window> perturbation = perturbation_window(e, tmax);
  const double switch_time = e.switch_time();
  const double dark_from = switch_time + e.constant_light_length();
  std::vector<RunSection> sections;
  std::vector<double> levels;  // of each section's last piece, for merging constant lights
  for (std::size_t i = 0; i + 1 < p.edges.size(); ++i) {
    const double a = p.edges[i], b = p.edges[i + 1], mid = a + (b - a) / 2;
    const auto inside = [&](const std::optional<Window>& w) {
      return w && mid >= w->start && mid < w->end;
    };
    LightRule rule = p.level[i] != 0 ? LightRule::kLight : LightRule::kDark;
    if (inside(pulse)) {
      rule = LightRule::kPulse;
    } else if (cycles.has_cycles && b <= cycles.cycles_end && mid < switch_time && mid < dark_from) {
      rule = LightRule::kCycles;
    }
    const bool perturbed = inside(perturbation);
    if (!sections.empty()) {
      RunSection& last = sections.back();
      const bool same = last.rule == rule && last.perturbed == perturbed &&
                        (rule != LightRule::kLight || same_level(levels.back(), p.level[i]));
      if (same) {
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
