// libFuzzer target: arbitrary bytes through the format reader and the ".int" read.
//
// The first byte picks what reads the rest: '0' to '3' the four input-file formats, '4'
// the ".int" read, whose size nS (0 to 4) the second byte gives ('0' to '4'); other bytes
// wrap round. A simdriver::Error is the reader refusing bad input, as it must; anything
// else (a crash, a sanitizer report, another exception, a broken invariant) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "inputs/dataread.h"
#include "inputs/selection_read.h"
#include "platform/error.h"

namespace {

constexpr std::string_view kFormats[] = {
    "%*d,%[^,]%*[^\\n]",  // .sts, .prm, .out
    "%*d,%[^\\n]",        // .ldt
    "%[^=]%*c%f",         // .vals
    "%d",                 // .ops
};
constexpr unsigned kTargets = 5;

unsigned pick(std::uint8_t byte, unsigned n) { return static_cast<std::uint8_t>(byte - '0') % n; }

void require(bool holds) {
  if (!holds) std::abort();
}

// Every result has one entry per record, no text holds a line feed, and records come in
// line order ("%d" numbers may share a line).
void check(const simdriver::DataReadResult& r) {
  const std::size_t records = r.record_lines.size();
  for (const simdriver::Value& v : r.values) {
    if (const auto* texts = std::get_if<simdriver::TextList>(&v)) {
      require(texts->size() == records);
      for (const std::string& t : *texts) require(t.find('\n') == std::string::npos);
    } else {
      const auto* numbers = std::get_if<simdriver::Column>(&v);
      require(numbers != nullptr && numbers->size() == records);
    }
  }
  for (std::size_t i = 1; i < records; ++i) require(r.record_lines[i] >= r.record_lines[i - 1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned target = pick(data[0], kTargets);
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    if (target < 4) {
      check(simdriver::dataread_contents(rest, "fuzz", kFormats[target]));
    } else {
      const std::size_t nS = rest.empty() ? 3 : pick(static_cast<std::uint8_t>(rest[0]), 5);
      if (!rest.empty()) rest.remove_prefix(1);
      const simdriver::RowMatrix m = simdriver::read_integration_matrix_contents(rest, "fuzz", nS);
      require(m.rows() == nS && m.cols() == nS);
    }
  } catch (const simdriver::Error&) {
    // Refused with a message: the expected outcome for bad input.
  }
  return 0;
}
