// Tests of the dual numbers and dependence sets: derivatives of each operation, values equal
// to the plain evaluation, and dependence through every operation.
#include "model/dual.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "model/equations.h"
#include "model/layout.h"

namespace simdriver::model {
namespace {

using D2 = Dual<2>;

// x carries direction 0, y direction 1.
D2 variable(double value, int direction) {
  // The constructor zeroes both derivatives, so setting one of them to 1 makes this an independent
  // variable: its derivative along its own direction is 1 and along the other 0.
  D2 r(value);
  r.d[direction] = 1;
  return r;
}

TEST(Dual, EachOperationGivesItsDerivative) {
  // A negative y exercises the signs of the quotient rule and an odd power of a negative base.
  const double xv = 1.7, yv = -0.45;
  const D2 x = variable(xv, 0), y = variable(yv, 1);
  struct Case {
    const char* label;
    D2 result;
    double value, dx, dy;
  };
  const Case cases[] = {
      {"x + y", x + y, xv + yv, 1, 1},
      {"x + 3", x + 3.0, xv + 3, 1, 0},
      {"3 + y", 3.0 + y, 3 + yv, 0, 1},
      {"x - y", x - y, xv - yv, 1, -1},
      {"x - 3", x - 3.0, xv - 3, 1, 0},
      {"1 - y", 1 - y, 1 - yv, 0, -1},
      {"-x", -x, -xv, -1, 0},
      {"x * y", x * y, xv * yv, yv, xv},
      {"x * 3", x * 3.0, xv * 3, 3, 0},
      {"2 * y", 2 * y, 2 * yv, 0, 2},
      {"x / y", x / y, xv / yv, 1 / yv, -xv / (yv * yv)},
      {"x / 4", x / 4.0, xv / 4, 0.25, 0},
      {"2 / y", 2.0 / y, 2 / yv, 0, -2 / (yv * yv)},
      {"pow(x, 5)", pow(x, 5), std::pow(xv, 5), 5 * std::pow(xv, 4), 0},
      {"pow(y, 3): odd power of a negative", pow(y, 3), std::pow(yv, 3), 0, 3 * yv * yv},
      {"x * x * y", x * x * y, xv * xv * yv, 2 * xv * yv, xv * xv},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(c.result.v, c.value) << c.label;
    // The tolerance is absolute near zero and relative for large derivatives. For pow(x, 5) the
    // slope is 5 * 1.7^4 = 41.7605, which allows about 4.3e-13.
    EXPECT_NEAR(c.result.d[0], c.dx, 1e-14 * (1 + std::fabs(c.dx))) << c.label << " d/dx";
    EXPECT_NEAR(c.result.d[1], c.dy, 1e-14 * (1 + std::fabs(c.dy))) << c.label << " d/dy";
  }
}

// The value part of a dual evaluation of the equations is the double evaluation, bit for bit.
TEST(Dual, EquationValuesEqualThePlainEvaluation) {
  // The fixed seed gives the same inputs on every run, so a failing round can be repeated.
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(-0.5, 1.5);
  for (int round = 0; round < 5; ++round) {
    std::vector<double> y(kNumStates), P(kNumParameters), plain(kNumStates);
    for (double& v : y) v = u(rng);
    // Parameters range from -5 to 15; negative ones are wanted here too, as only the arithmetic is
    // compared.
    for (double& v : P) v = u(rng) * 10;
    const double force = u(rng);
    equations<double>(y.data(), P.data(), force, plain.data());
    std::vector<Dual<3>> yd, dual(kNumStates);
    for (std::size_t j = 0; j < kNumStates; ++j) {
      yd.emplace_back(y[j]);
      // The states share three directions in turn, so state 4 carries direction 1. The derivatives
      // are nonzero but not checked; they must merely leave the values alone.
      yd.back().d[j % 3] = 1;
    }
    equations<Dual<3>>(yd.data(), P.data(), force, dual.data());
    for (std::size_t i = 0; i < kNumStates; ++i)
      EXPECT_EQ(std::memcmp(&dual[i].v, &plain[i], sizeof(double)), 0)
          << "round " << round << " state " << kStates[i].name << ": " << dual[i].v << " vs "
          << plain[i];
  }
}

TEST(Dependence, FlowsThroughEveryOperation) {
  using Dep = Dependence<4>;
  Dep a, b, c;
  a.on.set(0);
  b.on.set(1);
  c.on.set(2);
  struct Case {
    const char* label;
    Dep result;
    unsigned long expected;
  };
  // Dependence ignores values: 0.0 * b keeps b's bit although the product is zero, while a
  // constant has no bits. Bit 0 stands for a, bit 1 for b and bit 2 for c.
  const Case cases[] = {
      {"a + b", a + b, 0b011},      {"a - b", a - b, 0b011},
      {"a * b * c", a * b * c, 0b111}, {"a / c", a / c, 0b101},
      {"1 - a", 1 - a, 0b001},      {"0 * b (structural)", 0.0 * b, 0b010},
      {"pow(c, 5)", pow(c, 5), 0b100}, {"-b", -b, 0b010},
      {"a * 2 + 7", a * 2.0 + 7.0, 0b001}, {"a constant", Dep(3.0), 0},
  };
  for (const Case& k : cases) EXPECT_EQ(k.result.on.to_ulong(), k.expected) << k.label;
}

}  // namespace
}  // namespace simdriver::model
