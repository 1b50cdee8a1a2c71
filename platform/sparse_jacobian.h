// An exact sparse Jacobian handed to the integrator: its fixed nonzero pattern, the
// function that fills its values, and the column colouring that makes it cheap to compute.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace simdriver {

// The nonzero pattern of a square n x n matrix in compressed sparse column form: the
// entries of column j are column_starts[j] .. column_starts[j + 1] - 1, with ascending
// row indices. Every diagonal entry is present (the integrator adds the identity).
struct SparsityPattern {
  std::size_t n = 0;
  std::vector<std::int64_t> column_starts;  // n + 1
  std::vector<std::int64_t> row_indices;    // nnz

  std::size_t nonzeros() const { return row_indices.size(); }
  // Position of entry (row, col) in row_indices, or -1 when it lies outside the pattern.
  std::int64_t find(std::size_t row, std::size_t col) const;
};

// Builds the pattern from per-row column lists (row i depends on columns rows[i]) and adds
// any missing diagonal.
SparsityPattern pattern_from_rows(const std::vector<std::vector<std::size_t>>& rows);

// A 64-bit FNV-1a hash of n, the column starts and the row indices: equal patterns give
// equal fingerprints, and code written for one pattern can be checked against another.
std::uint64_t pattern_fingerprint(const SparsityPattern& pattern);

// A factorization written out in full for one pattern, with the diagonal as pivots: no
// index lists, every index a constant. All of its state lives in `work` (work_size
// doubles, owned by the caller), so one set of functions serves any number of solvers.
struct FixedPatternLU {
  std::uint64_t fingerprint = 0;  // pattern_fingerprint of the pattern it was written for
  std::size_t work_size = 0;
  // As SparseLU::factor on `values` in pattern order, the factors kept in work.
  bool (*factor)(const double* values, double* work) = nullptr;
  // As SparseLU::solve: b becomes the solution with the factors in work.
  void (*solve)(double* b, const double* work) = nullptr;
};

// Columns grouped so that no row has nonzeros in two columns of one group: one directional
// derivative per group gives every entry of its columns.
struct ColumnColouring {
  std::size_t colours = 0;
  std::vector<std::size_t> colour;  // per column
};

// Greedy colouring, columns taken in order of decreasing nonzero count.
ColumnColouring colour_columns(const SparsityPattern& pattern);

// What the integrator knows of the exact Jacobian df/dy of a right-hand side f(t, y) besides
// its values (OdeSystem::jacobian_values): its pattern, and the Newton matrices' LU written
// out for that pattern, if any.
struct SparseJacobian {
  // The pattern, fixed for the lifetime of the program.
  const SparsityPattern* pattern = nullptr;
  // Optional: the Newton matrices' LU written out for *pattern; nullptr for the general one.
  const FixedPatternLU* lu = nullptr;
};

}  // namespace simdriver
