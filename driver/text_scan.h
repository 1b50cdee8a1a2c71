// The bytes of the input files as the readers see them, and input text as messages quote it.
#pragma once

#include <string>
#include <string_view>

namespace simdriver {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
inline bool is_space(char c) { return is_blank(c) || c == '\n'; }

// Input text as a message shows it: every byte that is not printable ASCII (control bytes,
// DEL, bytes from 0x80 up) as \xHH, so that a byte-order mark or a stray tab is visible.
std::string escaped(std::string_view text);
// A text for a message: quoted, escaped as above (a quote and a backslash too), long texts
// cut short.
std::string quoted(std::string_view text);
// One character, in single quotes.
std::string quoted_char(char c);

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
