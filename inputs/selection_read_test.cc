// Tests of the integration selection read: the groups of numbers, the refusals, the file.
#include "inputs/selection_read.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/error.h"
#include "tests/support/temp_dir.h"

namespace simdriver {
namespace {

// Pins down which layouts the selection reader accepts, the exact wording of its refusals, and
// reading by path. The first two tests hand the contents over as strings and touch no file; the
// fixture test works in a scratch directory to reach the errors that only a real path can give.
TEST(IntegrationMatrix, GroupKIsRowK) {
  const struct {
    const char* label;
    const char* contents;
  } cases[] = {
      {"one line per row", "1 2 3\n4 5 6\n7 8 9\n"},
      {"one long line", "1 2 3 4 5 6 7 8 9"},
      {"any white space", "\n 1\t2  3\r\n4\n5\n6\r\n\r\n7 +8 9\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const RowMatrix m = read_integration_matrix_contents(c.contents, "m.int", 3);
    ASSERT_EQ(m.rows(), 3u);
    ASSERT_EQ(m.cols(), 3u);
    // The inputs count from 1 to 9, so each cell's value gives away its place: row 1, column 2
    // must hold 6, where a transposed matrix would hold 8.
    for (std::size_t r = 0; r < 3; ++r)
      for (std::size_t col = 0; col < 3; ++col)
        EXPECT_EQ(m.at(r, col), double(3 * r + col + 1)) << r << "," << col;
  }
  EXPECT_EQ(read_integration_matrix_contents("-1 0\n0 0", "m.int", 2).at(0, 0), -1.0);
  // For nS = 0 no numbers are wanted, so blank contents are complete and give an empty matrix.
  EXPECT_EQ(read_integration_matrix_contents("\n", "m.int", 0).rows(), 0u);
}

// Whole messages are compared, which fixes the line number, the count and the quoting together.
// "1.0" is refused although its value is whole, because the check is on the spelling. The out of
// range case consists of digits only, so it gets the extra note.
TEST(IntegrationMatrix, RefusesWrongCountsAndTokens) {
  const struct {
    const char* label;
    const char* contents;
    const char* message;
  } cases[] = {
      {"short", "1 0 0\n0 1\n\n",
       "tamzel03_b.int line 2: expected 3 x 3 = 9 whole numbers, found only 5"},
      {"empty", "", "tamzel03_b.int line 1: expected 3 x 3 = 9 whole numbers, found only 0"},
      {"long", "1 0 0\n0 1 0\n0 0 1\n1\n",
       "tamzel03_b.int line 4: expected only 3 x 3 = 9 whole numbers, found more: \"1\""},
      {"text token", "1 0 0\n0 x 0\n0 0 1\n",
       "tamzel03_b.int line 2: expected a whole number, found \"x\""},
      {"fraction", "1 0 0\n0 1 0\n0 0 1.0\n",
       "tamzel03_b.int line 3: expected a whole number, found \"1.0\""},
      {"comma separated", "1,0,0\n",
       "tamzel03_b.int line 1: expected a whole number, found \"1,0,0\""},
      {"out of range", "1 0 0 0 1 0 0 0 99999999999",
       "tamzel03_b.int line 1: expected a whole number, found \"99999999999\" (out of range)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      read_integration_matrix_contents(c.contents, "tamzel03_b.int", 3);
      // Without this line, contents wrongly accepted would let the case pass unnoticed, since the
      // comparison sits in the catch block.
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

class IntegrationMatrixFile : public test_support::ScratchFiles {};

TEST_F(IntegrationMatrixFile, ReadsByPathAndNamesAMissingFile) {
  const std::string path = write("m.int", "0 1\n1 0\n");
  const RowMatrix m = read_integration_matrix(path, 2);
  EXPECT_EQ(m.at(0, 1), 1.0);
  EXPECT_EQ(m.at(0, 0), 0.0);
  try {
    // Nothing has written this name to the scratch directory, so opening it fails for want of a
    // file.
    read_integration_matrix((dir_ / "tamzel03_b.int").string(), 2);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              (dir_ / "tamzel03_b.int").string() + ": cannot open: No such file or directory");
  }
  // A directory opens but cannot be read.
  EXPECT_THROW(read_integration_matrix(dir_.path().string(), 2), Error);
}

}  // namespace
}  // namespace simdriver
