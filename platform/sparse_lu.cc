// Sparse LU with diagonal pivots on a fixed pattern: symbolic elimination once, then
// row-by-row numeric factorization through a dense work row.
#include "platform/sparse_lu.h"

#include <amd.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace simdriver {
namespace {

// A pivot this small beside its row's entries means growth that costs too many digits;
// the caller then pivots (KLU).
constexpr double kSmallPivot = 1e-6;

// The approximate-minimum-degree order of the pattern plus its transpose; the given order
// when AMD cannot run.
std::vector<std::size_t> fill_reducing_order(const SparsityPattern& p) {
  std::vector<std::size_t> order(p.n);
  std::iota(order.begin(), order.end(), 0);
  std::vector<SuiteSparse_long> ap(p.column_starts.begin(), p.column_starts.end());
  std::vector<SuiteSparse_long> ai(p.row_indices.begin(), p.row_indices.end());
  std::vector<SuiteSparse_long> perm(p.n);
  double control[AMD_CONTROL], info[AMD_INFO];
  amd_l_defaults(control);
  if (p.n == 0) return order;
  const auto status = amd_l_order(static_cast<SuiteSparse_long>(p.n), ap.data(), ai.data(),
                                  perm.data(), control, info);
  if (status != AMD_OK && status != AMD_OK_BUT_JUMBLED) return order;
  for (std::size_t k = 0; k < p.n; ++k) order[k] = static_cast<std::size_t>(perm[k]);
  return order;
}

}  // namespace

SparseLU::SparseLU(const SparsityPattern& pattern) : n_(pattern.n) {
  perm_ = fill_reducing_order(pattern);
  std::vector<std::size_t> position(n_);
  for (std::size_t k = 0; k < n_; ++k) position[perm_[k]] = k;

  // Rows of the permuted matrix, each entry remembering where its value comes from.
  std::vector<std::vector<std::pair<std::uint32_t, std::size_t>>> rows(n_);
  for (std::size_t j = 0; j < n_; ++j) {
    for (auto k = pattern.column_starts[j]; k < pattern.column_starts[j + 1]; ++k) {
      const auto row = static_cast<std::size_t>(pattern.row_indices[static_cast<std::size_t>(k)]);
      rows[position[row]].emplace_back(static_cast<std::uint32_t>(position[j]),
                                       static_cast<std::size_t>(k));
    }
  }
  a_start_.push_back(0);
  for (auto& row : rows) {
    std::sort(row.begin(), row.end());
    for (const auto& [col, source] : row) {
      a_col_.push_back(col);
      a_source_.push_back(source);
    }
    a_start_.push_back(a_col_.size());
  }

  // Symbolic elimination: row i of the factors holds row i of the matrix and, for every
  // column k < i it holds, row k of U.
  l_start_.push_back(0);
  u_start_.push_back(0);
  std::vector<char> mark(n_, 0);
  for (std::size_t i = 0; i < n_; ++i) {
    for (std::size_t e = a_start_[i]; e < a_start_[i + 1]; ++e) mark[a_col_[e]] = 1;
    mark[i] = 1;  // the pivot, even if the pattern lacked it
    for (std::size_t k = 0; k < i; ++k) {
      if (!mark[k]) continue;
      l_cols_.push_back(static_cast<std::uint32_t>(k));
      flops_ += u_start_[k + 1] - u_start_[k];  // one division and the row's updates
      for (std::size_t e = u_start_[k] + 1; e < u_start_[k + 1]; ++e) mark[u_cols_[e]] = 1;
      mark[k] = 0;
    }
    u_cols_.push_back(static_cast<std::uint32_t>(i));
    mark[i] = 0;
    for (std::size_t j = i + 1; j < n_; ++j) {
      if (!mark[j]) continue;
      u_cols_.push_back(static_cast<std::uint32_t>(j));
      mark[j] = 0;
    }
    l_start_.push_back(l_cols_.size());
    u_start_.push_back(u_cols_.size());
    dense_u_.push_back(u_cols_.back() == i + (u_start_[i + 1] - u_start_[i]) - 1);
  }
  l_vals_.assign(l_cols_.size(), 0.0);
  u_vals_.assign(u_cols_.size(), 0.0);
  inverse_pivot_.assign(n_, 0.0);
  work_.assign(n_, 0.0);
}

bool SparseLU::factor(const double* values) {
  double* w = work_.data();
  for (std::size_t i = 0; i < n_; ++i) {
    double row_max = 0;
    for (std::size_t e = a_start_[i]; e < a_start_[i + 1]; ++e) {
      const double a = values[a_source_[e]];
      w[a_col_[e]] = a;
      row_max = std::max(row_max, std::fabs(a));
    }
    for (std::size_t e = l_start_[i]; e < l_start_[i + 1]; ++e) {
      const std::uint32_t k = l_cols_[e];
      const double lik = w[k] * inverse_pivot_[k];
      w[k] = 0;
      l_vals_[e] = lik;
      const std::size_t first = u_start_[k] + 1, end = u_start_[k + 1];
      if (dense_u_[k]) {
        double* target = w + k + 1;
        const double* u = u_vals_.data() + first;
        const std::size_t count = end - first;
        for (std::size_t f = 0; f < count; ++f) target[f] -= lik * u[f];
      } else {
        for (std::size_t f = first; f < end; ++f) w[u_cols_[f]] -= lik * u_vals_[f];
      }
    }
    for (std::size_t e = u_start_[i]; e < u_start_[i + 1]; ++e) {
      u_vals_[e] = w[u_cols_[e]];
      w[u_cols_[e]] = 0;
    }
    const double pivot = u_vals_[u_start_[i]];
    if (!std::isfinite(pivot) || !(std::fabs(pivot) > kSmallPivot * row_max)) return false;
    inverse_pivot_[i] = 1.0 / pivot;
  }
  return true;
}

namespace {

// Sums of products in four independent chains, so that the additions overlap instead of
// each waiting for the one before.
inline double gathered_dot(const double* values, const std::uint32_t* cols, std::size_t count,
                           const double* x) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  std::size_t f = 0;
  for (; f + 4 <= count; f += 4) {
    s0 += values[f] * x[cols[f]];
    s1 += values[f + 1] * x[cols[f + 1]];
    s2 += values[f + 2] * x[cols[f + 2]];
    s3 += values[f + 3] * x[cols[f + 3]];
  }
  for (; f < count; ++f) s0 += values[f] * x[cols[f]];
  return (s0 + s1) + (s2 + s3);
}

inline double dense_dot(const double* values, std::size_t count, const double* x) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  std::size_t f = 0;
  for (; f + 4 <= count; f += 4) {
    s0 += values[f] * x[f];
    s1 += values[f + 1] * x[f + 1];
    s2 += values[f + 2] * x[f + 2];
    s3 += values[f + 3] * x[f + 3];
  }
  for (; f < count; ++f) s0 += values[f] * x[f];
  return (s0 + s1) + (s2 + s3);
}

}  // namespace

void SparseLU::solve(double* b) const {
  double* x = work_.data();
  for (std::size_t i = 0; i < n_; ++i) x[i] = b[perm_[i]];
  for (std::size_t i = 0; i < n_; ++i) {
    const std::size_t first = l_start_[i];
    x[i] -= gathered_dot(l_vals_.data() + first, l_cols_.data() + first, l_start_[i + 1] - first, x);
  }
  for (std::size_t i = n_; i-- > 0;) {
    const std::size_t first = u_start_[i] + 1, count = u_start_[i + 1] - first;
    const double s = dense_u_[i] ? dense_dot(u_vals_.data() + first, count, x + i + 1)
                                 : gathered_dot(u_vals_.data() + first, u_cols_.data() + first,
                                                count, x);
    x[i] = (x[i] - s) * inverse_pivot_[i];
  }
  for (std::size_t i = 0; i < n_; ++i) {
    b[perm_[i]] = x[i];
    x[i] = 0;
  }
}

}  // namespace simdriver
