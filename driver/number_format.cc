// Fixed-point formatting through std::to_chars, with the sign and non-finite spellings of printf.
#include "driver/number_format.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "platform/error.h"

namespace simdriver {

namespace {

// DBL_MAX has 309 integer digits; with a sign, the point and up to 17 decimals this holds it.
constexpr int kMaxPrecision = 17;
constexpr std::size_t kBufferSize = 1 + 309 + 1 + kMaxPrecision + 16;

}  // namespace

void append_fixed(std::string& out, double value, int precision, int min_width) {
  if (precision < 0 || precision > kMaxPrecision)
    throw Error("append_fixed: precision " + std::to_string(precision) + " is outside 0.." +
                std::to_string(kMaxPrecision));
  char buffer[kBufferSize];
  char* p = buffer;
  // The sign comes from the sign bit, as printf does, and the magnitude is formatted
  // alone so that no library's own choice for -0.0 or a negative NaN shows through.
  if (std::signbit(value)) *p++ = '-';
  const double magnitude = std::fabs(value);
  if (std::isnan(magnitude)) {
    *p++ = 'n', *p++ = 'a', *p++ = 'n';
  } else if (std::isinf(magnitude)) {
    *p++ = 'i', *p++ = 'n', *p++ = 'f';
  } else {
    const std::to_chars_result r =
        std::to_chars(p, buffer + kBufferSize, magnitude, std::chars_format::fixed, precision);
    if (r.ec != std::errc()) throw Error("append_fixed: the number does not fit its buffer");
    p = r.ptr;
  }
  const auto length = static_cast<int>(p - buffer);
  if (length < min_width) out.append(static_cast<std::size_t>(min_width - length), ' ');
  out.append(buffer, p);
}

}  // namespace simdriver
