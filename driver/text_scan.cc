// The readers' view of input bytes, and input text as messages quote it.
#include "driver/text_scan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdio>

namespace simdriver {
namespace {

// Counts input bytes, not characters shown: 40 escaped bytes take 160 characters.
constexpr std::size_t kShownBytes = 40;

// Taking an unsigned char keeps a byte such as 0xE9 from being sign-extended; it gives \xE9,
// always four characters.
void append_escaped(std::string& out, unsigned char c) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\x%02X", c);
  out += hex;
}

bool is_printable(unsigned char c) { return c >= 0x20 && c < 0x7f; }

}  // namespace

std::string escaped(std::string_view text) {
  std::string s;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_printable(c))
      s += ch;
    else
      append_escaped(s, c);
  }
  return s;
}

std::string quoted(std::string_view text) {
  std::string s = "\"";
  const std::size_t n = std::min(text.size(), kShownBytes);
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Escaped quotes and backslashes keep the quoted text's end unambiguous.
    if (!is_printable(c) || c == '"' || c == '\\')
      append_escaped(s, c);
    else
      s += static_cast<char>(c);
  }
  if (text.size() > n) s += "...";
  return s + "\"";
}

// A newline gives '\x0A'. Only the outer quotes are swapped, so a double quote still appears
// escaped, as '\x22'.
std::string quoted_char(char c) {
  std::string q = quoted(std::string_view(&c, 1));
  q.front() = q.back() = '\'';
  return q;
}

IntegerText parse_integer(std::string_view t, int& value) {
  std::size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
  // Catches empty text and a lone sign, so t[0] below exists.
  if (i == t.size()) return IntegerText::kNotInteger;
  for (std::size_t k = i; k < t.size(); ++k)
    if (!is_digit(t[k])) return IntegerText::kNotInteger;
  // from_chars takes a minus sign but not a plus sign.
  const char* first = t.data() + (t[0] == '+' ? 1 : 0);
  // Only digits remain after the sign, so a failure here means the number does not fit an int;
  // `value` is then unchanged.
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
  // Digits on either side of the point suffice: "5." and ".5" pass, "." does not.
  std::size_t mantissa = digits();
  if (i < t.size() && t[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == t.size();
}

// The form is checked first because strtod also accepts "inf", "nan" and hexadecimal. The copy
// supplies the terminating null a string_view may lack. "1e999" overflows to infinity and returns
// false, but `value` has been overwritten by then.
bool parse_decimal(std::string_view t, double& value) {
  if (!is_decimal_text(t)) return false;
  const std::string text(t);
  value = std::strtod(text.c_str(), nullptr);
  return std::isfinite(value);
}

}  // namespace simdriver
