// Tests of the sparse LU: solutions of random sparse systems against their residuals, the
// fill it plans for, and the pivots it refuses.
#include "platform/sparse_lu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace simdriver {
namespace {

struct System {
  SparsityPattern pattern;
  std::vector<double> values;  // in pattern order
};

// I - gamma J for a random sparse J with a dominant negative diagonal, as the Newton
// matrices of a stiff kinetic model are.
System random_system(std::mt19937_64& rng, std::size_t n, double density, double gamma) {
  std::bernoulli_distribution nonzero(density);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<std::vector<std::size_t>> rows(n);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      if (i != j && nonzero(rng)) rows[i].push_back(j);
  System s{pattern_from_rows(rows), {}};
  for (std::size_t j = 0; j < n; ++j) {
    for (auto k = s.pattern.column_starts[j]; k < s.pattern.column_starts[j + 1]; ++k) {
      const bool diagonal = static_cast<std::size_t>(s.pattern.row_indices[static_cast<std::size_t>(k)]) == j;
      const double J = diagonal ? -10 - 5 * std::fabs(u(rng)) : u(rng);
      s.values.push_back((diagonal ? 1.0 : 0.0) - gamma * J);
    }
  }
  return s;
}

std::vector<double> multiply(const System& s, const std::vector<double>& x) {
  std::vector<double> b(s.pattern.n, 0.0);
  for (std::size_t j = 0; j < s.pattern.n; ++j)
    for (auto k = s.pattern.column_starts[j]; k < s.pattern.column_starts[j + 1]; ++k)
      b[static_cast<std::size_t>(s.pattern.row_indices[static_cast<std::size_t>(k)])] +=
          s.values[static_cast<std::size_t>(k)] * x[j];
  return b;
}

TEST(SparseLU, SolvesRandomSparseSystems) {
  std::mt19937_64 rng(5);
  struct Case {
    std::size_t n;
    double density, gamma;
  };
  const Case cases[] = {{1, 0, 0.5}, {2, 1, 0.3}, {10, 0.3, 1}, {83, 0.15, 0.2},
                        {83, 0.05, 2}, {200, 0.02, 1}, {60, 1, 0.01}};
  for (const Case& c : cases) {
    const std::string label = "n " + std::to_string(c.n) + ", density " + std::to_string(c.density);
    const System s = random_system(rng, c.n, c.density, c.gamma);
    SparseLU lu(s.pattern);
    EXPECT_EQ(lu.n(), c.n) << label;
    EXPECT_GE(lu.factor_nonzeros(), s.pattern.nonzeros()) << label;  // A's entries and the fill
    ASSERT_TRUE(lu.factor(s.values.data())) << label;
    for (int rhs = 0; rhs < 3; ++rhs) {
      std::vector<double> x(c.n);
      std::uniform_real_distribution<double> u(-3, 3);
      for (double& v : x) v = u(rng);
      std::vector<double> b = multiply(s, x);
      lu.solve(b.data());
      for (std::size_t i = 0; i < c.n; ++i) EXPECT_NEAR(b[i], x[i], 1e-12 * 3) << label << " x" << i;
    }
  }
}

// The factorization can be repeated with new values on the same pattern.
TEST(SparseLU, RefactorizesOnThePattern) {
  std::mt19937_64 rng(8);
  const System first = random_system(rng, 40, 0.2, 0.5);
  SparseLU lu(first.pattern);
  ASSERT_TRUE(lu.factor(first.values.data()));
  System second = first;
  for (double& v : second.values) v *= 1.5;
  ASSERT_TRUE(lu.factor(second.values.data()));
  std::vector<double> x(40, 1.0), b = multiply(second, x);
  lu.solve(b.data());
  for (std::size_t i = 0; i < 40; ++i) EXPECT_NEAR(b[i], 1.0, 1e-12) << i;
}

TEST(SparseLU, RefusesUnusablePivots) {
  // [[a, 1], [1, d]] in pattern order (0,0) (1,0) (0,1) (1,1).
  const SparsityPattern p = pattern_from_rows({{1}, {0}});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* label;
    std::vector<double> values;
    bool usable;
  };
  const Case cases[] = {
      {"regular", {2, 1, 1, 3}, true},
      {"zero first pivot", {0, 1, 1, 3}, false},
      {"zero second pivot after elimination", {1, 1, 1, 1}, false},
      {"first pivot tiny beside its row", {1e-9, 1, 1, 3}, false},
      {"NaN on the diagonal", {nan, 1, 1, 3}, false},
      {"infinite off the diagonal", {2, std::numeric_limits<double>::infinity(), 1, 3}, false},
  };
  SparseLU lu(p);
  for (const Case& c : cases) EXPECT_EQ(lu.factor(c.values.data()), c.usable) << c.label;
  // A refusal leaves the solver ready for the next matrix.
  const std::vector<double> good = {2, 1, 1, 3};
  ASSERT_TRUE(lu.factor(good.data()));
  std::vector<double> b = {3, 4};  // x = (1, 1)
  lu.solve(b.data());
  EXPECT_NEAR(b[0], 1, 1e-15);
  EXPECT_NEAR(b[1], 1, 1e-15);
}

// The ordering keeps the fill far below dense on an arrow matrix whose hub comes first:
// eliminating the hub last fills nothing.
TEST(SparseLU, OrderingAvoidsFill) {
  const std::size_t n = 50;
  std::vector<std::vector<std::size_t>> rows(n);
  for (std::size_t i = 1; i < n; ++i) {
    rows[0].push_back(i);
    rows[i].push_back(0);
  }
  const SparsityPattern p = pattern_from_rows(rows);
  SparseLU lu(p);
  EXPECT_EQ(lu.factor_nonzeros(), p.nonzeros());
}

}  // namespace
}  // namespace simdriver
