// The model as pure functions: its outputs are the output block's, bit for bit, and its
// derivatives in the parameters and the light match central differences of the equations.
#include "model/model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "state/model_scratch.h"
#include "model/equations.h"
#include "model/layout.h"
#include "model/output_block.h"
#include "model/output_table.h"

namespace simdriver::model {
namespace {

struct Point {
  std::vector<double> y, P;
  double light;
};

// States around the model's scale, parameters over three decades.
Point random_point(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> state(0.0, 2.0), exponent(-1.5, 1.5), light(0, 1);
  Point p{std::vector<double>(kNumStates), std::vector<double>(kNumParameters), light(rng)};
  for (double& v : p.y) v = state(rng);
  for (double& v : p.P) v = std::pow(10.0, exponent(rng));
  return p;
}

std::vector<double> f(const Point& p) {
  std::vector<double> dydt(kNumStates);
  tamzel03_b_model().derivatives(p.y.data(), p.P.data(), p.light, dydt.data());
  return dydt;
}

// Agreement of a derivative with its central difference, relative to the scale of the
// derivatives of that equation, so that a term cancelling to near zero does not count.
void expect_close(double exact, double difference, double scale, const char* what,
                  std::size_t row, std::size_t column) {
  EXPECT_NEAR(exact, difference, 1e-6 * std::max(1.0, scale))
      << what << " d f(" << kStates[row].name << ") / d(" << column << ")";
}

TEST(Model, OutputsAreTheOutputBlocksBitForBit) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 20; ++round) {
    const Point p = random_point(rng);
    const std::vector<double> OPREQUIRED(kNumOutputs, 1.0);
    ModelScratch state;
    state.OUTPUT.assign(kNumOutputs, 0.0);
    output_block(tamzel03_b_model(), p.y.data(), p.P.data(), p.light, OPREQUIRED.data(), false,
                 state);
    std::vector<double> out(kNumOutputs, -1.0);
    tamzel03_b_model().outputs(p.y.data(), p.P.data(), p.light, out.data());
    for (std::size_t k = 0; k < kNumOutputs; ++k)
      EXPECT_EQ(std::memcmp(&out[k], &state.OUTPUT[k], sizeof(double)), 0)
          << "round " << round << " output " << k + 1 << " " << output_name(k + 1) << ": "
          << out[k] << " vs " << state.OUTPUT[k];
  }
}

TEST(Model, ParameterDerivativesMatchCentralDifferences) {
  std::mt19937_64 rng(12);
  const Model& m = tamzel03_b_model();
  for (int round = 0; round < 3; ++round) {
    const Point p = random_point(rng);
    std::vector<double> dfdp(kNumStates * kNumParameters, -1.0);
    m.parameter_derivatives(p.y.data(), p.P.data(), p.light, dfdp.data());
    for (std::size_t k = 0; k < kNumParameters; ++k) {
      const double h = 1e-6 * p.P[k];
      Point up = p, down = p;
      up.P[k] += h;
      down.P[k] -= h;
      const std::vector<double> fu = f(up), fd = f(down);
      for (std::size_t i = 0; i < kNumStates; ++i) {
        const double difference = (fu[i] - fd[i]) / (up.P[k] - down.P[k]);
        expect_close(dfdp[k * kNumStates + i], difference, std::fabs(difference), "P", i, k);
      }
    }
  }
}

// Light enters only the two light-driven mRNAs, each with a coefficient of one.
TEST(Model, LightDerivativeIsOneInTheLightDrivenMessagesAlone) {
  std::mt19937_64 rng(13);
  const Point p = random_point(rng);
  std::vector<double> dfdl(kNumStates, -1.0);
  tamzel03_b_model().light_derivative(p.y.data(), p.P.data(), p.light, dfdl.data());
  for (std::size_t i = 0; i < kNumStates; ++i) {
    const bool driven = i == state::MnPo || i == state::MnPt;
    EXPECT_EQ(dfdl[i], driven ? 1.0 : 0.0) << kStates[i].name;
  }
}

// Nothing is kept between calls: evaluations on two threads at once give what one gives.
TEST(Model, EvaluationsOnTwoThreadsAgreeWithOne) {
  std::mt19937_64 rng(14);
  const Point a = random_point(rng), b = random_point(rng);
  const Model& m = tamzel03_b_model();
  auto all = [&m](const Point& p) {
    std::vector<double> r(kNumStates * kNumParameters + kNumOutputs +
                          m.jacobian_pattern().nonzeros());
    m.parameter_derivatives(p.y.data(), p.P.data(), p.light, r.data());
    double* at = r.data() + kNumStates * kNumParameters;
    m.outputs(p.y.data(), p.P.data(), p.light, at);
    m.jacobian(p.y.data(), p.P.data(), p.light, at + kNumOutputs);
    return r;
  };
  const std::vector<double> ra = all(a), rb = all(b);
  std::vector<double> ta, tb;
  std::thread first([&] { for (int i = 0; i < 20; ++i) ta = all(a); });
  std::thread second([&] { for (int i = 0; i < 20; ++i) tb = all(b); });
  first.join();
  second.join();
  EXPECT_EQ(ta, ra);
  EXPECT_EQ(tb, rb);
}

}  // namespace
}  // namespace simdriver::model
