// Text as messages quote it, for the readers and the writers alike.
#pragma once

#include <string>
#include <string_view>

namespace simdriver {

// Input text as a message shows it: every byte that is not printable ASCII (control bytes,
// DEL, bytes from 0x80 up) as \xHH, so that a byte-order mark or a stray tab is visible.
std::string escaped(std::string_view text);
// A text for a message: quoted, escaped as above (a quote and a backslash too), long texts
// cut short.
std::string quoted(std::string_view text);
// One character, in single quotes.
std::string quoted_char(char c);

}  // namespace simdriver
