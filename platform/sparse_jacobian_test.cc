// Tests of the sparse pattern and its column colouring.
#include "platform/sparse_jacobian.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace simdriver {
namespace {

// Checks pattern building, entry lookup, fingerprints and column colouring against small cases
// worked out by hand, then the colouring on random matrices. Patterns come from pattern_from_rows,
// except two that are bent by hand to change one array at a time. The colouring tests share
// expect_valid, which recomputes from the pattern which colours meet in a row and so does not
// depend on how colour_columns chose them.
TEST(SparsityPattern, FromRowsIsSortedWithEveryDiagonal) {
  // Row 0 depends on 2 (twice); row 1 on nothing; row 2 on 0 and 1.
  const SparsityPattern p = pattern_from_rows({{2, 2}, {}, {1, 0}});
  EXPECT_EQ(p.n, 3u);
  EXPECT_EQ(p.column_starts, (std::vector<std::int64_t>{0, 2, 4, 6}));
  EXPECT_EQ(p.row_indices, (std::vector<std::int64_t>{0, 2, 1, 2, 0, 2}));
  EXPECT_EQ(p.nonzeros(), 6u);
  struct Entry {
    std::size_t row, col;
    std::int64_t at;
  };
  // The last four entries lie outside the pattern; (0, 3) asks for a column the matrix does not
  // have, which must give -1 and not read past column_starts.
  const Entry entries[] = {{0, 0, 0}, {2, 0, 1}, {1, 1, 2}, {2, 1, 3}, {0, 2, 4}, {2, 2, 5},
                           {1, 0, -1}, {0, 1, -1}, {1, 2, -1}, {0, 3, -1}};
  for (const Entry& e : entries)
    EXPECT_EQ(p.find(e.row, e.col), e.at) << "entry (" << e.row << ", " << e.col << ")";
}

// Only the same pattern has the same fingerprint: the entries, their columns and the order.
TEST(SparsityPattern, FingerprintTellsPatternsApart) {
  const SparsityPattern base = pattern_from_rows({{2}, {0}, {1}});
  SparsityPattern one_entry_moved = base;  // (1, 0) becomes (2, 0)
  // The base has row_indices {0, 1, 1, 2, 0, 2}, so position 1 is entry (1, 0). The column starts
  // stay as they were.
  one_entry_moved.row_indices[1] = 2;
  SparsityPattern entry_in_next_column = base;  // (2, 1) counted in column 2
  // The starts go from {0, 2, 4, 6} to {0, 2, 3, 6} while the row indices stay the same, so a hash
  // of the rows alone would miss the change.
  entry_in_next_column.column_starts[2] -= 1;
  struct Case {
    const char* label;
    SparsityPattern pattern;
    bool same;
  };
  const Case cases[] = {
      {"the same rows again", pattern_from_rows({{2}, {0}, {1}}), true},
      {"one entry moved", one_entry_moved, false},
      {"one entry counted in the next column", entry_in_next_column, false},
      {"one more entry", pattern_from_rows({{2}, {0}, {0, 1}}), false},
      {"transposed", pattern_from_rows({{1}, {2}, {0}}), false},
      {"one more row and column", pattern_from_rows({{2}, {0}, {1}, {}}), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pattern_fingerprint(c.pattern) == pattern_fingerprint(base), c.same) << c.label;
}

// A colouring is valid when no row holds two columns of one colour.
void expect_valid(const SparsityPattern& p, const ColumnColouring& c, const std::string& label) {
  // A failed ASSERT leaves only this helper, before the loops index colour by column.
  ASSERT_EQ(c.colour.size(), p.n) << label;
  std::vector<std::set<std::size_t>> seen(p.n);
  for (std::size_t j = 0; j < p.n; ++j) {
    ASSERT_LT(c.colour[j], c.colours) << label;
    for (auto k = p.column_starts[j]; k < p.column_starts[j + 1]; ++k) {
      const auto row = static_cast<std::size_t>(p.row_indices[static_cast<std::size_t>(k)]);
      // insert reports false when the row has already met this colour in an earlier column.
      EXPECT_TRUE(seen[row].insert(c.colour[j]).second)
          << label << ": row " << row << " meets colour " << c.colour[j] << " twice";
    }
  }
}

TEST(ColumnColouring, ValidAndTightOnKnownShapes) {
  struct Case {
    const char* label;
    std::vector<std::vector<std::size_t>> rows;
    std::size_t colours;  // the fewest possible
  };
  // The fewest colours follow from the fullest row: an inner tridiagonal row holds 3 columns and a
  // dense one 6. In the arrow, rows 1 to 7 hold column 0 and their own, and columns 1 to 7 share
  // no row, so 2 colours do.
  std::vector<std::vector<std::size_t>> diagonal(10), tridiagonal(10), dense(6), arrow(8);
  for (std::size_t i = 0; i < 10; ++i) {
    if (i > 0) tridiagonal[i].push_back(i - 1);
    if (i + 1 < 10) tridiagonal[i].push_back(i + 1);
  }
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j) dense[i].push_back(j);
  for (std::size_t i = 1; i < 8; ++i) arrow[i].push_back(0);  // column 0 meets every row
  const Case cases[] = {
      {"diagonal", diagonal, 1},
      {"tridiagonal", tridiagonal, 3},
      {"dense", dense, 6},
      {"first column full", arrow, 2},
  };
  for (const Case& c : cases) {
    const SparsityPattern p = pattern_from_rows(c.rows);
    const ColumnColouring colouring = colour_columns(p);
    expect_valid(p, colouring, c.label);
    EXPECT_EQ(colouring.colours, c.colours) << c.label;
  }
}

TEST(ColumnColouring, ValidOnRandomPatterns) {
  // The fixed seed repeats the same matrices on every run; n goes from 5 in round 0 to 92 in round
  // 29.
  std::mt19937 rng(7);
  for (int round = 0; round < 30; ++round) {
    const std::size_t n = 5 + static_cast<std::size_t>(round) * 3;
    std::bernoulli_distribution nonzero(0.1);
    std::vector<std::vector<std::size_t>> rows(n);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j)
        if (nonzero(rng)) rows[i].push_back(j);
    const SparsityPattern p = pattern_from_rows(rows);
    const ColumnColouring c = colour_columns(p);
    expect_valid(p, c, "round " + std::to_string(round));
    EXPECT_LE(c.colours, n);
  }
}

}  // namespace
}  // namespace simdriver
