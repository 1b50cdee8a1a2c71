// A sparse LU factorization for a fixed pattern whose diagonal can serve as pivots: the
// ordering and the fill are worked out once, and every factorization after that is a
// straight run through precomputed index lists and one dense trailing block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/sparse_jacobian.h"

namespace simdriver {

class SparseLU {
 public:
  // What factor() and solve() run through, for code that writes the same elimination out
  // in full: the symmetric permutation, the matrix rows, the sparse rows of L and U and the
  // start of the dense block, as held (see the members below).
  struct Symbolic {
    std::size_t n = 0;
    std::size_t dense_start = 0;  // the first row of the dense block
    double small_pivot = 0;       // a pivot must exceed this times its row's largest entry
    std::span<const std::size_t> perm;
    std::span<const std::size_t> a_start, a_source;
    std::span<const std::uint32_t> a_col;
    std::span<const std::size_t> l_start;
    std::span<const std::uint32_t> l_cols;
    std::span<const std::size_t> u_start;
    std::span<const std::uint32_t> u_cols;
  };

  // Orders the rows and columns alike (approximate minimum degree on the pattern plus its
  // transpose) to keep the fill small, and finds the pattern of the factors. The trailing
  // rows from which U is full are kept as one dense block: the fill makes them nearly full
  // anyway, and dense rows need no indices.
  explicit SparseLU(const SparsityPattern& pattern);

  // Factorizes the matrix whose entries, in pattern order, are `values`, with the diagonal
  // as pivots. False when a pivot is zero, not finite, or small beside its row (below 1e-6
  // of the row's largest entry, where growth would eat the digits): the factors are then
  // not to be used.
  bool factor(const double* values);

  // Overwrites b with the solution x of A x = b, A the last matrix factorized.
  void solve(double* b) const;

  std::size_t n() const { return n_; }
  // Entries of L (without its unit diagonal) and U held, the dense block's included.
  std::size_t factor_nonzeros() const {
    return l_cols_.size() + u_cols_.size() + block_.size();
  }
  // Multiply-adds of one factorization.
  std::size_t factor_flops() const { return flops_; }
  // Order of the dense trailing block.
  std::size_t dense_block() const { return m_; }
  // Valid as long as this object.
  Symbolic symbolic() const;

 private:
  std::size_t n_ = 0;
  std::size_t s_ = 0;  // the first row of the dense block
  std::size_t m_ = 0;  // its order, n_ - s_
  std::size_t flops_ = 0;
  std::vector<std::size_t> perm_;  // perm_[i]: the original index of permuted row/column i
  // Row i of the permuted matrix: its entries as (position in values, permuted column).
  std::vector<std::size_t> a_start_;
  std::vector<std::size_t> a_source_;
  std::vector<std::uint32_t> a_col_;
  // Row i of L, its columns below min(i, s_): l_cols_[l_start_[i] .. l_start_[i+1]),
  // ascending.
  std::vector<std::size_t> l_start_;
  std::vector<std::uint32_t> l_cols_;
  std::vector<double> l_vals_;
  // Row i < s_ of U: the diagonal first, then the columns right of it.
  std::vector<std::size_t> u_start_;
  std::vector<std::uint32_t> u_cols_;
  std::vector<double> u_vals_;
  // Rows s_.. of L and U within columns s_..: m_ x m_, row by row.
  std::vector<double> block_;
  // 1 / U(i, i): elimination multiplies by it, as a division would hold up every next step.
  std::vector<double> inverse_pivot_;
  mutable std::vector<double> work_;
};

}  // namespace simdriver
