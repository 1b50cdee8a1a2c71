// The light schedule: the light level at any time.
#include "environment/ld.h"

#include <cmath>

#include "environment/light_dark_cycle.h"
#include "platform/error.h"

namespace simdriver {

double mod(double a, double b) {
  if (b == 0) return a;
  return a - std::floor(a / b) * b;
}

double ld(const Environment& e, double t) {
  // The pulse overrides everything; its end is read only once its start has passed.
  if (t >= e.pulse_start() && t < e.pulse_end()) return e.pulse_level();
  if (t >= e.darkness_start()) return 0;
  if (t >= e.switch_time()) return e.constant_light_factor() * e.light_level();
  return cycle_light(light_dark_cycle(e), t);
}

void ld_entry(CallContext& ctx, int nout, std::vector<Value>& out, const std::vector<Value>& in) {
  check_counts(ctx.program, "ld", nout, static_cast<int>(in.size()));
  const double t = number_argument(in, 0, "ld", "t");
  out.assign(1, ld(part_of<EnvironmentOfRun>(ctx).environment(), t));
}

}  // namespace simdriver
