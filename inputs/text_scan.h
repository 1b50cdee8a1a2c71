// The bytes of the input files as the readers see them.
#pragma once

#include <string>
#include <string_view>

// The readers' messages quote what they read.
#include "platform/quoting.h"

namespace simdriver {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
inline bool is_space(char c) { return is_blank(c) || c == '\n'; }

// The three bytes that some editors put at the start of a UTF-8 file, and how messages name them.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
inline constexpr std::string_view kByteOrderMarkNote =
    "the file starts with a UTF-8 byte-order mark (EF BB BF)";
inline bool starts_with_byte_order_mark(std::string_view contents) {
  return contents.substr(0, kByteOrderMark.size()) == kByteOrderMark;
}

enum class IntegerText { kValid, kNotInteger, kOutOfRange };

// [+-]?digits, fitting an int.
IntegerText parse_integer(std::string_view t, int& value);

// [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?: decimal or exponent notation,
// so that NaN, infinities and hex floats are no numbers.
bool is_decimal_text(std::string_view t);

// A finite number in decimal notation, read as the input files' readers read one.
bool parse_decimal(std::string_view t, double& value);

}  // namespace simdriver
