// What the clock engine integrates: the typed model at fixed parameters under a light that is
// constant or follows a light/dark cycle, with the tolerances of its integrations.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "environment/light_dark_cycle.h"
#include "model/model.h"

namespace simdriver::cycle {

struct Tolerances {
  double rel = 1e-10;
  double abs = 1e-12;
  Tolerances scaled(double factor) const { return {rel * factor, abs * factor}; }
  // factor times these, but no looser than `limit` (and never tighter than these).
  Tolerances loosened(double factor, const Tolerances& limit) const {
    return {std::max(rel, std::min(rel * factor, limit.rel)), std::max(abs, std::min(abs * factor, limit.abs))};
  }
};

struct System {
  const model::Model* model = nullptr;
  std::span<const double> P;  // the parameters, model->num_parameters()
  // The light: `cycle`'s when it has one (time then counts from a lights-on when its phase
  // offset is 0), else constant.
  double constant_light = 0;
  std::optional<LightDarkCycle> cycle;
  // Set from outside to the number of a signal asking the engine to stop; nullptr for none.
  const std::atomic<int>* stop_signal = nullptr;

  std::size_t n() const { return model->num_states(); }
  double light(double t) const { return cycle ? cycle_light(*cycle, t) : constant_light; }
  // The times in (t0, t1) at which the light switches.
  std::vector<double> switches(double t0, double t1) const {
    return cycle ? cycle_switches(*cycle, t0, t1) : std::vector<double>{};
  }
  // Stops with an Error (exit status 128 + the signal) when a signal asked to stop.
  void check_stop() const;
};

}  // namespace simdriver::cycle
