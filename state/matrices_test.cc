// Tests of the recording matrix: rows appended past its preallocation, and a matrix
// that stores only some of its columns.
#include "state/matrices.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

namespace simdriver {
namespace {

TEST(RowMatrix, StoresOnlyTheKeptColumnsAndReadsTheOthersAsZero) {
  for (const bool compact : {false, true}) {
    SCOPED_TRACE(compact ? "kept columns 1 and 3" : "all columns");
    RowMatrix m(0, 4);
    if (compact) m.store_only_columns({1, 3});
    m.reserve_rows(2);
    const double rows[3][4] = {{0, 1, 0, 2}, {0, 3, 0, 4}, {0, 5, 0, 6}};
    for (std::size_t r = 0; r < 3; ++r) m.set_row(r, rows[r]);  // past the reserve
    ASSERT_EQ(m.rows(), 3u);
    ASSERT_EQ(m.cols(), 4u);
    for (std::size_t r = 0; r < 3; ++r)
      for (std::size_t c = 0; c < 4; ++c)
        EXPECT_EQ(std::as_const(m).at(r, c), rows[r][c]) << r << "," << c;
    m.at(1, 3) = 9;
    EXPECT_EQ(std::as_const(m).at(1, 3), 9);
    m.truncate_rows(2);
    EXPECT_EQ(m.rows(), 2u);
    EXPECT_EQ(std::as_const(m).at(1, 1), 3);
    if (compact) {
      EXPECT_THROW(m.at(0, 0), std::out_of_range);
    }
  }
}

}  // namespace
}  // namespace simdriver
