// The integration selection file, parsed from its whole contents.
#include "inputs/selection_read.h"

#include "inputs/dataread.h"
#include "inputs/text_scan.h"
#include "platform/error.h"

namespace simdriver {

// Parses the integration selection as a flat stream of whole numbers and fills an nS x nS matrix
// row by row; line breaks matter only for the line numbers in messages. A single pass cuts, checks
// and stores one token at a time, so the first problem in the text is the one thrown.
// read_integration_matrix passes in a file's bytes, with its path as the display name.
RowMatrix read_integration_matrix_contents(std::string_view contents, std::string_view display_name,
                                           std::size_t nS) {
  const std::size_t wanted = nS * nS;
  RowMatrix m(nS, nS);
  std::size_t count = 0;
  std::size_t line = 1;
  // Kept apart from line so that a short file is reported at its last number and not at the blank
  // lines after it.
  std::size_t last_token_line = 1;
  auto where = [&](std::size_t at_line) {
    return std::string(display_name) + " line " + std::to_string(at_line);
  };
  const std::string expected = std::to_string(nS) + " x " + std::to_string(nS) + " = " +
                               std::to_string(wanted) + " whole numbers";
  std::size_t pos = 0;
  for (;;) {
    while (pos < contents.size() && is_space(contents[pos])) {
      if (contents[pos] == '\n') ++line;
      ++pos;
    }
    if (pos == contents.size()) break;
    std::size_t end = pos;
    while (end < contents.size() && !is_space(contents[end])) ++end;
    const std::string_view token = contents.substr(pos, end - pos);
    // Tested before the token is parsed or stored, which keeps the row index in range. With nS = 0
    // any token throws here, before count / nS could divide by zero.
    if (count == wanted)
      throw InputError(where(line) + ": expected only " + expected + ", found more: " + quoted(token),
                       std::string(display_name), line);
    int n = 0;
    const IntegerText parsed = parse_integer(token, n);
    if (parsed != IntegerText::kValid)
      throw InputError(where(line) + ": expected a whole number, found " + quoted(token) +
                           (parsed == IntegerText::kOutOfRange ? " (out of range)" : "") +
                           (count == 0 && starts_with_byte_order_mark(contents)
                                ? "; " + std::string(kByteOrderMarkNote)
                                : std::string()),
                       std::string(display_name), line);
    // With nS = 3, the sixth number has count 5 and lands in row 1, column 2.
    m.at(count / nS, count % nS) = n;
    ++count;
    last_token_line = line;
    pos = end;
  }
  if (count < wanted)
    throw InputError(where(last_token_line) + ": expected " + expected + ", found only " +
                         std::to_string(count),
                     std::string(display_name), last_token_line);
  return m;
}

RowMatrix read_integration_matrix(const std::string& path, std::size_t nS) {
  return read_integration_matrix_contents(read_file_contents(path), path, nS);
}

}  // namespace simdriver
