// A sparse LU factorization for a fixed pattern whose diagonal can serve as pivots: the
// ordering and the fill are worked out once, and every factorization after that is a
// straight run through precomputed index lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/sparse_jacobian.h"

namespace simdriver {

class SparseLU {
 public:
  // Orders the rows and columns alike (approximate minimum degree on the pattern plus its
  // transpose) to keep the fill small, and finds the pattern of the factors.
  explicit SparseLU(const SparsityPattern& pattern);

  // Factorizes the matrix whose entries, in pattern order, are `values`, with the diagonal
  // as pivots. False when a pivot is zero, not finite, or small beside its row (below 1e-6
  // of the row's largest entry, where growth would eat the digits): the factors are then
  // not to be used.
  bool factor(const double* values);

  // Overwrites b with the solution x of A x = b, A the last matrix factorized.
  void solve(double* b) const;

  std::size_t n() const { return n_; }
  // Entries of L (without its unit diagonal) and U together.
  std::size_t factor_nonzeros() const { return l_cols_.size() + u_cols_.size(); }
  // Multiply-adds of one factorization.
  std::size_t factor_flops() const { return flops_; }

 private:
  std::size_t n_ = 0;
  std::size_t flops_ = 0;
  std::vector<std::size_t> perm_;  // perm_[i]: the original index of permuted row/column i
  // Row i of the permuted matrix: its entries as (position in values, permuted column).
  std::vector<std::size_t> a_start_;
  std::vector<std::size_t> a_source_;
  std::vector<std::uint32_t> a_col_;
  // Row i of L: columns l_cols_[l_start_[i] .. l_start_[i+1]), ascending, all below i.
  std::vector<std::size_t> l_start_;
  std::vector<std::uint32_t> l_cols_;
  std::vector<double> l_vals_;
  // Row i of U: the diagonal first, then the columns above it; dense_u_[i] when they run
  // without a gap (the trailing rows fill in), so the row is used without its indices.
  std::vector<std::size_t> u_start_;
  std::vector<char> dense_u_;
  // 1 / U(i, i): elimination multiplies by it, as a division would hold up every next step.
  std::vector<double> inverse_pivot_;
  std::vector<std::uint32_t> u_cols_;
  std::vector<double> u_vals_;
  mutable std::vector<double> work_;
};

}  // namespace simdriver
