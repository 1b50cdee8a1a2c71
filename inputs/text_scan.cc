// The readers' view of input bytes.
#include "inputs/text_scan.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace simdriver {
// Decides which tokens count as numbers and converts them. The spelling is checked by hand before
// the library converts, so forms that strtod alone would take, such as "0x10", "nan" or the front
// of "12x", are refused. is_decimal_text judges spelling only; parse_decimal adds the conversion
// and the range.
IntegerText parse_integer(std::string_view t, int& value) {
  std::size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
  if (i == t.size()) return IntegerText::kNotInteger;
  for (std::size_t k = i; k < t.size(); ++k)
    if (!is_digit(t[k])) return IntegerText::kNotInteger;
  // from_chars takes a minus sign but not a plus sign.
  const char* first = t.data() + (t[0] == '+' ? 1 : 0);
  // Only digits are left after the sign, so a failure here means the number does not fit; value
  // then stays unchanged.
  const auto [ptr, ec] = std::from_chars(first, t.data() + t.size(), value);
  return ec == std::errc() && ptr == t.data() + t.size() ? IntegerText::kValid
                                                         : IntegerText::kOutOfRange;
}

bool is_decimal_text(std::string_view t) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t start = i;
    while (i < t.size() && is_digit(t[i])) ++i;
    return i - start;
  };
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t mantissa = digits();
  if (i < t.size() && t[i] == '.') {
    ++i;
    mantissa += digits();
  }
  // "5." and ".5" pass with one digit each, while "." and "+" have none.
  if (mantissa == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == t.size();
}

bool parse_decimal(std::string_view t, double& value) {
  if (!is_decimal_text(t)) return false;
  const std::string text(t);
  value = std::strtod(text.c_str(), nullptr);
  // "1e999" becomes infinity and is refused, but value has already been overwritten.
  return std::isfinite(value);
}

}  // namespace simdriver
