// Text as messages quote it: bytes that are not printable shown as \xHH.
#include "platform/quoting.h"

#include <algorithm>
#include <cstdio>

namespace simdriver {
namespace {

constexpr std::size_t kShownBytes = 40;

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

std::string quoted_char(char c) {
  std::string q = quoted(std::string_view(&c, 1));
  q.front() = q.back() = '\'';
  return q;
}

}  // namespace simdriver
