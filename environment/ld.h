// The light schedule: the light level at any time, from the cycle, the constant light, the
// final darkness and the pulse.
#pragma once

#include <vector>

#include "environment/environment.h"
#include "platform/runtime.h"

namespace simdriver {

// Floored remainder: mod(a, b) = a - floor(a / b) * b, and mod(a, 0) = a.
double mod(double a, double b);

// The light level at t: a pulse, else final darkness, else constant light, else
// the light/dark cycle. Exactly 0 means dark.
double ld(const Environment& environment, double t);

void ld_entry(CallContext& ctx, int nout, std::vector<Value>& out, const std::vector<Value>& in);

// ld's row of the function table.
inline constexpr FunctionEntry kLdFunction{
    .name = "ld", .entry = ld_entry, .declared_inputs = 1, .declared_outputs = 1, .line = 4};

}  // namespace simdriver
