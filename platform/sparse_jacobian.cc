// The sparse Jacobian's pattern and column colouring.
#include "platform/sparse_jacobian.h"

#include <algorithm>
#include <numeric>

namespace simdriver {

// Builds a compressed sparse column pattern from row dependencies, hashes it, looks up its entries
// and groups its columns so that a few directional derivatives give the whole Jacobian. The lookup
// is a binary search within one column, so it relies on the ascending, duplicate-free row indices
// that pattern_from_rows leaves; the colouring walks the same arrays. A column past the end gives
// -1 before column_starts is read, and a row past the end is simply not found.
std::int64_t SparsityPattern::find(std::size_t row, std::size_t col) const {
  if (col >= n) return -1;
  const auto first = row_indices.begin() + column_starts[col];
  const auto last = row_indices.begin() + column_starts[col + 1];
  const auto it = std::lower_bound(first, last, static_cast<std::int64_t>(row));
  if (it == last || *it != static_cast<std::int64_t>(row)) return -1;
  return it - row_indices.begin();
}

std::uint64_t pattern_fingerprint(const SparsityPattern& pattern) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  // Bytes are taken low first by shifting, so the hash does not depend on the machine's byte
  // order.
  auto add = [&h](std::uint64_t word) {
    for (int byte = 0; byte < 8; ++byte) {
      h ^= (word >> (8 * byte)) & 0xff;
      h *= 0x100000001b3ull;
    }
  };
  add(pattern.n);
  for (const std::int64_t k : pattern.column_starts) add(static_cast<std::uint64_t>(k));
  for (const std::int64_t i : pattern.row_indices) add(static_cast<std::uint64_t>(i));
  return h;
}

SparsityPattern pattern_from_rows(const std::vector<std::vector<std::size_t>>& rows) {
  const std::size_t n = rows.size();
  std::vector<std::vector<std::int64_t>> columns(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The diagonal goes in unasked; where rows[i] names it too, the sort and unique below drop the
    // copy.
    columns[i].push_back(static_cast<std::int64_t>(i));
    // A column index of n or more makes at() throw std::out_of_range.
    for (const std::size_t j : rows[i]) columns.at(j).push_back(static_cast<std::int64_t>(i));
  }
  SparsityPattern p;
  p.n = n;
  p.column_starts.assign(1, 0);
  for (auto& column : columns) {
    std::sort(column.begin(), column.end());
    column.erase(std::unique(column.begin(), column.end()), column.end());
    p.row_indices.insert(p.row_indices.end(), column.begin(), column.end());
    p.column_starts.push_back(static_cast<std::int64_t>(p.row_indices.size()));
  }
  return p;
}

ColumnColouring colour_columns(const SparsityPattern& pattern) {
  const std::size_t n = pattern.n;
  // The columns of each row, to find every column that shares a row with another.
  std::vector<std::vector<std::size_t>> row_columns(n);
  for (std::size_t j = 0; j < n; ++j)
    for (auto k = pattern.column_starts[j]; k < pattern.column_starts[j + 1]; ++k)
      row_columns[static_cast<std::size_t>(pattern.row_indices[static_cast<std::size_t>(k)])]
          .push_back(j);

  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  auto count = [&](std::size_t j) { return pattern.column_starts[j + 1] - pattern.column_starts[j]; };
  // Columns with equal counts keep their index order, so the same pattern gives the same colouring
  // on every run.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return count(a) > count(b); });

  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  ColumnColouring c;
  c.colour.assign(n, kNone);
  std::vector<std::size_t> taken_by(n + 1, kNone);  // colour -> the column that last ruled it out
  for (const std::size_t j : order) {
    for (auto k = pattern.column_starts[j]; k < pattern.column_starts[j + 1]; ++k) {
      const auto row = static_cast<std::size_t>(pattern.row_indices[static_cast<std::size_t>(k)]);
      for (const std::size_t other : row_columns[row])
        if (c.colour[other] != kNone) taken_by[c.colour[other]] = j;
    }
    // Marks hold j instead of a flag, so those of earlier columns lapse without clearing. Fewer
    // than n colours can be ruled out here, so the search ends inside taken_by.
    std::size_t colour = 0;
    while (taken_by[colour] == j) ++colour;
    c.colour[j] = colour;
    c.colours = std::max(c.colours, colour + 1);
  }
  return c;
}

}  // namespace simdriver
