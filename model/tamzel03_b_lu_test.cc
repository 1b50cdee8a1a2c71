// Tests of the model's written-out Newton-matrix LU against SparseLU on the same pattern:
// the same bits from every factorization and solve, and the same matrices refused.
#include "model/tamzel03_b_lu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "model/jacobian.h"
#include "model/layout.h"
#include "platform/sparse_lu.h"

namespace simdriver::model {
namespace {

class Tamzel03bLU : public ::testing::Test {
 protected:
  // Factorizes with both; when both accept, solves each right-hand side with both and
  // expects the same bits. Returns SparseLU's verdict.
  bool expect_same(const std::vector<double>& values, const std::vector<std::vector<double>>& rhs,
                   const std::string& label) {
    const bool ours = lu_.factor(values.data());
    const bool written = kTamzel03bLU.factor(values.data(), work_.data());
    EXPECT_EQ(written, ours) << label;
    if (!ours || !written) return ours;
    for (std::size_t k = 0; k < rhs.size(); ++k) {
      std::vector<double> a = rhs[k], b = rhs[k];
      lu_.solve(a.data());
      kTamzel03bLU.solve(b.data(), work_.data());
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) {
          ADD_FAILURE() << label << ", right-hand side " << k << ": x" << i << " is " << b[i]
                        << ", SparseLU gives " << a[i];
          break;
        }
      }
    }
    return true;
  }

  // Diagonally dominant: off-diagonal entries in [-1, 1], each diagonal entry beyond its
  // row's sum of their magnitudes.
  std::vector<double> dominant() {
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> values(pattern_.nonzeros());
    std::vector<double> row_sum(pattern_.n, 0.0);
    for (std::size_t k = 0; k < values.size(); ++k) {
      values[k] = u(rng_);
      row_sum[row(k)] += std::fabs(values[k]);
    }
    for (std::size_t j = 0; j < pattern_.n; ++j) {
      const auto k = static_cast<std::size_t>(pattern_.find(j, j));
      values[k] = (u(rng_) < 0 ? -1 : 1) * (row_sum[j] + 0.5 + std::fabs(u(rng_)));
    }
    return values;
  }

  // Entries of random sign and magnitudes from 1e-9 to 1e9, so that the rounding of every
  // product and difference shows; each diagonal entry 1 to 100 times its row's sum.
  std::vector<double> mixed() {
    std::uniform_real_distribution<double> exponent(-9, 9), u(-1, 1);
    std::vector<double> values(pattern_.nonzeros());
    std::vector<double> row_sum(pattern_.n, 0.0);
    for (std::size_t k = 0; k < values.size(); ++k) {
      values[k] = (u(rng_) < 0 ? -1 : 1) * std::pow(10.0, exponent(rng_));
      row_sum[row(k)] += std::fabs(values[k]);
    }
    for (std::size_t j = 0; j < pattern_.n; ++j)
      values[diagonal(j)] = (u(rng_) < 0 ? -1 : 1) * row_sum[j] * std::pow(10.0, 1 + u(rng_));
    return values;
  }

  // I - gamma J with the model's Jacobian at random states and parameters.
  std::vector<double> newton(double gamma) {
    std::uniform_real_distribution<double> u(0.1, 1);
    std::vector<double> y(kNumStates), P(kNumParameters), values(pattern_.nonzeros());
    for (double& v : y) v = u(rng_);
    for (double& v : P) v = u(rng_);
    jacobian_values(y.data(), P.data(), u(rng_) < 0.5 ? 0.0 : 1.0, values.data());
    for (std::size_t k = 0; k < values.size(); ++k)
      values[k] = (row(k) == column(k) ? 1.0 : 0.0) - gamma * values[k];
    return values;
  }

  std::vector<std::vector<double>> right_hand_sides() {
    std::uniform_real_distribution<double> u(-1, 1), exponent(-12, 12);
    std::vector<std::vector<double>> rhs(3, std::vector<double>(pattern_.n));
    for (double& v : rhs[0]) v = u(rng_);
    for (double& v : rhs[1]) v = u(rng_) * std::pow(10.0, exponent(rng_));
    rhs[2][std::uniform_int_distribution<std::size_t>(0, pattern_.n - 1)(rng_)] = 1;
    return rhs;
  }

  std::size_t row(std::size_t k) const { return static_cast<std::size_t>(pattern_.row_indices[k]); }
  std::size_t column(std::size_t k) const {
    std::size_t j = 0;
    while (static_cast<std::size_t>(pattern_.column_starts[j + 1]) <= k) ++j;
    return j;
  }
  std::size_t diagonal(std::size_t j) const { return static_cast<std::size_t>(pattern_.find(j, j)); }

  const SparsityPattern& pattern_ = jacobian_pattern();
  SparseLU lu_{pattern_};
  std::vector<double> work_ = std::vector<double>(kTamzel03bLU.work_size);
  std::mt19937_64 rng_{20240611};
};

TEST_F(Tamzel03bLU, MatchesSparseLUBitForBit) {
  struct Case {
    const char* label;
    std::function<std::vector<double>()> matrix;
    int matrices;
    int least_accepted;  // so that the bits are compared often enough to mean something
  };
  const Case cases[] = {{"diagonally dominant", [this] { return dominant(); }, 200, 200},
                        {"mixed magnitudes", [this] { return mixed(); }, 200, 100},
                        {"I - 0.01 J of the model", [this] { return newton(0.01); }, 50, 50},
                        {"I - J of the model", [this] { return newton(1); }, 50, 25},
                        {"I - 100 J of the model", [this] { return newton(100); }, 50, 25}};
  for (const Case& c : cases) {
    int accepted = 0;
    for (int k = 0; k < c.matrices; ++k) {
      const std::string label = std::string(c.label) + " #" + std::to_string(k);
      accepted += expect_same(c.matrix(), right_hand_sides(), label) ? 1 : 0;
    }
    EXPECT_GE(accepted, c.least_accepted) << c.label;
  }
}

TEST_F(Tamzel03bLU, RefusesExactlyTheMatricesSparseLURefuses) {
  const SparseLU::Symbolic sym = lu_.symbolic();
  const std::size_t n = pattern_.n;
  const std::size_t first = sym.perm[0], last = sym.perm[n - 1];
  // The first row eliminated that has an off-diagonal entry but nothing to its left: its
  // pivot is its diagonal entry as given.
  std::size_t plain = n;
  for (std::size_t i = 0; i < n && plain == n; ++i)
    if (sym.l_start[i] == sym.l_start[i + 1] && sym.a_start[i + 1] - sym.a_start[i] >= 2) plain = i;
  ASSERT_LT(plain, sym.dense_start);
  const std::vector<double> base = dominant();

  // That row's entries 0.5, but one off-diagonal entry 1 and the diagonal d.
  auto plain_row = [&](double d) {
    std::vector<double> v = base;
    const std::size_t i = sym.perm[plain];
    for (std::size_t e = sym.a_start[plain]; e < sym.a_start[plain + 1]; ++e) v[sym.a_source[e]] = 0.5;
    for (std::size_t e = sym.a_start[plain]; e < sym.a_start[plain + 1]; ++e) {
      if (sym.a_source[e] != diagonal(i)) {
        v[sym.a_source[e]] = 1;
        break;
      }
    }
    v[diagonal(i)] = d;
    return v;
  };
  auto with = [&](std::size_t k, double value) {
    std::vector<double> v = base;
    v[k] = value;
    return v;
  };
  // The last pivot is the reciprocal of the last unknown of A x = e(last); taking it off the
  // last diagonal entry leaves a pivot of rounding size.
  auto cancelled_last_pivot = [&] {
    std::vector<double> v = base;
    EXPECT_TRUE(lu_.factor(v.data()));
    std::vector<double> e(n, 0.0);
    e[last] = 1;
    lu_.solve(e.data());
    v[diagonal(last)] -= 1 / e[last];
    return v;
  };
  std::vector<double> zero_block_row = base;
  for (std::size_t e = sym.a_start[sym.dense_start]; e < sym.a_start[sym.dense_start + 1]; ++e)
    zero_block_row[sym.a_source[e]] = 0;
  std::size_t last_left = base.size();  // an entry of the last row left of its diagonal
  for (std::size_t e = sym.a_start[n - 1]; e < sym.a_start[n]; ++e)
    if (sym.a_col[e] < n - 1) last_left = sym.a_source[e];
  ASSERT_LT(last_left, base.size());

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  enum Verdict { kRefused, kAccepted, kEither };
  struct Case {
    const char* label;
    std::vector<double> values;
    Verdict verdict;
  };
  const Case cases[] = {
      {"regular", base, kAccepted},
      {"zero first pivot", with(diagonal(first), 0), kRefused},
      {"pivot exactly 1e-6 of its row", plain_row(1e-6), kRefused},
      {"pivot just above 1e-6 of its row", plain_row(std::nextafter(1e-6, 1.0)), kEither},
      {"negative pivot 1e-7 of its row", plain_row(-1e-7), kRefused},
      {"NaN on the last diagonal", with(diagonal(last), nan), kRefused},
      {"infinite entry left of the last diagonal", with(last_left, inf), kRefused},
      {"infinite first pivot", with(diagonal(first), -inf), kRefused},
      {"first dense row all zeros", zero_block_row, kRefused},
      {"last pivot cancelled by the elimination", cancelled_last_pivot(), kRefused},
      {"subnormal first pivot, its inverse infinite", with(diagonal(first), 1e-310), kEither},
      {"regular after the refusals", base, kAccepted},
  };
  for (const Case& c : cases) {
    const bool accepted = expect_same(c.values, right_hand_sides(), c.label);
    if (c.verdict != kEither) {
      EXPECT_EQ(accepted, c.verdict == kAccepted) << c.label;
    }
  }
}

}  // namespace
}  // namespace simdriver::model
