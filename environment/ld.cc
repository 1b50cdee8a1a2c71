// The light schedule: the light level at any time from environment values 1 to 10.
#include "environment/ld.h"

#include <cmath>

#include "state/run_state.h"
#include "environment/environment_values.h"
#include "platform/error.h"

namespace simdriver {

double mod(double a, double b) {
  if (b == 0) return a;
  return a - std::floor(a / b) * b;
}

double ld(const RunState& state, double t) {
  auto E = [&](std::size_t k, const char* role) { return environment_value(state, k, role); };
  // The pulse overrides everything; its end is read only once its start has passed.
  if (t >= E(8, "pulse start") && t < E(9, "pulse end")) return E(10, "pulse level");
  if (t >= E(5, "constant light length") + E(4, "switch time")) return 0;
  if (t >= E(4, "switch time")) return E(7, "constant light factor") * E(6, "light level");
  if (mod(E(3, "phase offset") + t, E(1, "cycle period")) < E(2, "light duration"))
    return E(6, "light level");
  return 0;
}

void ld_entry(CallContext& ctx, int nout, std::vector<Value>& out, const std::vector<Value>& in) {
  check_counts(ctx.program, "ld", nout, static_cast<int>(in.size()));
  const double t = number_argument(in, 0, "ld", "t");
  out.assign(1, ld(run_of<RunState>(ctx), t));
}

}  // namespace simdriver
