// Sparse LU with diagonal pivots on a fixed pattern: symbolic elimination once, then
// row-by-row numeric factorization through a dense work row, the filled-in trailing rows
// as a dense block with two-lane vector arithmetic.
#include "platform/sparse_lu.h"

#include <amd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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
  if (p.n == 0) return order;
  std::vector<SuiteSparse_long> ap(p.column_starts.begin(), p.column_starts.end());
  std::vector<SuiteSparse_long> ai(p.row_indices.begin(), p.row_indices.end());
  std::vector<SuiteSparse_long> perm(p.n);
  double control[AMD_CONTROL], info[AMD_INFO];
  amd_l_defaults(control);
  const auto status = amd_l_order(static_cast<SuiteSparse_long>(p.n), ap.data(), ai.data(),
                                  perm.data(), control, info);
  if (status != AMD_OK && status != AMD_OK_BUT_JUMBLED) return order;
  for (std::size_t k = 0; k < p.n; ++k) order[k] = static_cast<std::size_t>(perm[k]);
  return order;
}

// Two doubles at once; unaligned loads and stores through memcpy.
using Pair = double __attribute__((vector_size(16)));
inline Pair load(const double* p) {
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store(double* p, Pair v) { std::memcpy(p, &v, sizeof v); }

// target[0..count) -= factor * row[0..count)
inline void subtract_multiple(double* target, double factor, const double* row, std::size_t count) {
  const Pair f = {factor, factor};
  std::size_t k = 0;
  for (; k + 2 <= count; k += 2) store(target + k, load(target + k) - f * load(row + k));
  if (k < count) target[k] -= factor * row[k];
}

// Sums of products in independent chains, so that the additions overlap instead of each
// waiting for the one before.
inline double dense_dot(const double* a, const double* b, std::size_t count) {
  Pair s0 = {0, 0}, s1 = {0, 0};
  std::size_t k = 0;
  for (; k + 4 <= count; k += 4) {
    s0 += load(a + k) * load(b + k);
    s1 += load(a + k + 2) * load(b + k + 2);
  }
  const Pair s = s0 + s1;
  double sum = s[0] + s[1];
  for (; k < count; ++k) sum += a[k] * b[k];
  return sum;
}

inline double gathered_dot(const double* values, const std::uint32_t* cols, std::size_t count,
                           const double* x) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  std::size_t k = 0;
  for (; k + 4 <= count; k += 4) {
    s0 += values[k] * x[cols[k]];
    s1 += values[k + 1] * x[cols[k + 1]];
    s2 += values[k + 2] * x[cols[k + 2]];
    s3 += values[k + 3] * x[cols[k + 3]];
  }
  for (; k < count; ++k) s0 += values[k] * x[cols[k]];
  return (s0 + s1) + (s2 + s3);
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
  std::vector<std::vector<std::uint32_t>> L(n_), U(n_);
  std::vector<char> mark(n_, 0);
  for (std::size_t i = 0; i < n_; ++i) {
    for (std::size_t e = a_start_[i]; e < a_start_[i + 1]; ++e) mark[a_col_[e]] = 1;
    mark[i] = 1;  // the pivot, even if the pattern lacked it
    for (std::size_t k = 0; k < n_; ++k) {
      if (!mark[k]) continue;
      mark[k] = 0;
      if (k < i) {
        L[i].push_back(static_cast<std::uint32_t>(k));
        // Row k of U right of its diagonal: all ahead of k, so still to be visited.
        for (auto j = U[k].begin() + 1; j != U[k].end(); ++j) mark[*j] = 1;
      } else {
        U[i].push_back(static_cast<std::uint32_t>(k));
      }
    }
  }

  // The dense block: the trailing rows whose U runs full to the last column.
  s_ = n_;
  while (s_ > 0 && U[s_ - 1].size() == n_ - (s_ - 1)) --s_;
  m_ = n_ - s_;

  l_start_.push_back(0);
  u_start_.push_back(0);
  for (std::size_t i = 0; i < n_; ++i) {
    for (const std::uint32_t k : L[i]) {
      if (k >= s_) continue;
      l_cols_.push_back(k);
      flops_ += U[k].size();  // one multiplier and the rest of row k of U
    }
    // Within the block every row above counts, zero or not.
    for (std::size_t c = 0; i >= s_ && c < i - s_; ++c) flops_ += m_ - c;
    l_start_.push_back(l_cols_.size());
    if (i < s_) {
      u_cols_.insert(u_cols_.end(), U[i].begin(), U[i].end());
      u_start_.push_back(u_cols_.size());
    }
  }
  l_vals_.assign(l_cols_.size(), 0.0);
  u_vals_.assign(u_cols_.size(), 0.0);
  block_.assign(m_ * m_, 0.0);
  inverse_pivot_.assign(n_, 0.0);
  work_.assign(n_, 0.0);
}

SparseLU::Symbolic SparseLU::symbolic() const {
  return {n_, s_, kSmallPivot, perm_, a_start_, a_source_, a_col_, l_start_, l_cols_,
          u_start_, u_cols_};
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
    // Elimination by the sparse rows above.
    for (std::size_t e = l_start_[i]; e < l_start_[i + 1]; ++e) {
      const std::uint32_t k = l_cols_[e];
      const double lik = w[k] * inverse_pivot_[k];
      w[k] = 0;
      l_vals_[e] = lik;
      const std::size_t end = u_start_[k + 1];
      for (std::size_t f = u_start_[k] + 1; f < end; ++f) w[u_cols_[f]] -= lik * u_vals_[f];
    }
    double pivot;
    if (i < s_) {
      for (std::size_t e = u_start_[i]; e < u_start_[i + 1]; ++e) {
        u_vals_[e] = w[u_cols_[e]];
        w[u_cols_[e]] = 0;
      }
      pivot = u_vals_[u_start_[i]];
    } else {
      // Then by the dense rows above, within the block.
      const std::size_t r = i - s_;
      double* row = block_.data() + r * m_;
      std::copy(w + s_, w + n_, row);
      std::fill(w + s_, w + n_, 0.0);
      for (std::size_t c = 0; c < r; ++c) {
        const double lik = row[c] * inverse_pivot_[s_ + c];
        row[c] = lik;
        subtract_multiple(row + c + 1, lik, block_.data() + c * m_ + c + 1, m_ - c - 1);
      }
      pivot = row[r];
    }
    if (!std::isfinite(pivot) || !(std::fabs(pivot) > kSmallPivot * row_max)) return false;
    inverse_pivot_[i] = 1.0 / pivot;
  }
  return true;
}

void SparseLU::solve(double* b) const {
  double* x = work_.data();
  for (std::size_t i = 0; i < n_; ++i) x[i] = b[perm_[i]];
  for (std::size_t i = 0; i < n_; ++i) {
    const std::size_t first = l_start_[i];
    double s = gathered_dot(l_vals_.data() + first, l_cols_.data() + first, l_start_[i + 1] - first, x);
    if (i >= s_) s += dense_dot(block_.data() + (i - s_) * m_, x + s_, i - s_);
    x[i] -= s;
  }
  for (std::size_t i = n_; i-- > s_;) {
    const std::size_t r = i - s_;
    const double* row = block_.data() + r * m_;
    x[i] = (x[i] - dense_dot(row + r + 1, x + i + 1, m_ - r - 1)) * inverse_pivot_[i];
  }
  for (std::size_t i = s_; i-- > 0;) {
    const std::size_t first = u_start_[i] + 1;
    x[i] = (x[i] - gathered_dot(u_vals_.data() + first, u_cols_.data() + first,
                                u_start_[i + 1] - first, x)) *
           inverse_pivot_[i];
  }
  for (std::size_t i = 0; i < n_; ++i) {
    b[perm_[i]] = x[i];
    x[i] = 0;
  }
}

}  // namespace simdriver
