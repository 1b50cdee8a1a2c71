// Names for the rows of parameterised test suites, made from the rows' labels, so that a
// failure names the row it is about: gtest accepts letters, digits and underscores only.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace test_support {

// "E(9) < E(8): no pulse" -> "E9_lt_E8_no_pulse": letters and digits kept, comparisons and
// signs spelt out, every other run of bytes one underscore.
inline std::string case_name(std::string_view label) {
  std::string name;
  auto separate = [&] {
    if (!name.empty() && name.back() != '_') name += '_';
  };
  for (const char c : label) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      name += c;
      continue;
    }
    const char* word = c == '=' ? "eq" : c == '<' ? "lt" : c == '>' ? "gt" : c == '+' ? "plus" : "";
    if (*word == '\0') {
      // Brackets only group: "E(9)" reads as "E9".
      if (c != '(' && c != ')') separate();
      continue;
    }
    separate();
    name += word;
    name += '_';
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name.empty() ? "unnamed" : name;
}

// A row that fails prints as its label. Found by gtest where a test file says
// `using test_support::PrintTo;` in the namespace of its rows.
template <class Row>
  requires requires(const Row& row) { std::string_view(row.label); }
void PrintTo(const Row& row, std::ostream* os) {
  *os << row.label;
}

// For INSTANTIATE_TEST_SUITE_P: the row's `label` member as its name.
struct LabelAsName {
  template <class Info>
  std::string operator()(const Info& info) const {
    return case_name(info.param.label);
  }
};

}  // namespace test_support
