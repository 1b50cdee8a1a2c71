// Fixed-point formatting through std::to_chars, with the sign and non-finite spellings of printf.
#include "results/number_format.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/error.h"

namespace simdriver {

namespace {

// DBL_MAX has 309 integer digits; with a sign, the point and up to 17 decimals this holds it.
constexpr int kMaxPrecision = 17;
constexpr std::size_t kBufferSize = 1 + 309 + 1 + kMaxPrecision + 16;

constexpr std::uint64_t kPowersOfTen[] = {1,         10,         100,         1000,
                                          10000,     100000,     1000000,     10000000,
                                          100000000, 1000000000};

// Every integer up to 2^53 is a double.
constexpr unsigned __int128 kExactIntegers = std::uint64_t{1} << 53;

// "00" to "99", so that digits are written two at a time.
constexpr auto kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// Writes the digits of n backwards, ending at `end`; returns the first digit. Values below
// 2^32 (nearly all) take 32-bit arithmetic, whose divisions by 100 are cheaper.
template <class U>
char* write_digits_backwards_in(char* end, U n) {
  while (n >= 100) {
    const auto pair = static_cast<std::size_t>(n % 100) * 2;
    n /= 100;
    *--end = kDigitPairs[pair + 1];
    *--end = kDigitPairs[pair];
  }
  if (n >= 10) {
    *--end = kDigitPairs[n * 2 + 1];
    *--end = kDigitPairs[n * 2];
  } else {
    *--end = static_cast<char>('0' + n);
  }
  return end;
}

char* write_digits_backwards(char* end, std::uint64_t n) {
  if (n <= UINT32_MAX) return write_digits_backwards_in(end, static_cast<std::uint32_t>(n));
  return write_digits_backwards_in(end, n);
}

// round(magnitude * 10^precision) for a finite, non-negative double and a precision of at
// most 9, ties to even as printf rounds them, using integer arithmetic on magnitude = m * 2^e.
// Returns false when the value is too large for this path.
[[gnu::always_inline]] inline bool scaled_integer(double magnitude, int precision,
                                                unsigned __int128& n) {
  // magnitude = m * 2^e exactly, read off the bits.
  const auto bits = std::bit_cast<std::uint64_t>(magnitude);
  const auto biased = static_cast<int>(bits >> 52);
  const std::uint64_t fraction_bits = bits & ((std::uint64_t{1} << 52) - 1);
  const std::uint64_t m = biased == 0 ? fraction_bits : fraction_bits | (std::uint64_t{1} << 52);
  const int e = (biased == 0 ? 1 : biased) - 1075;
  const std::uint64_t scale = kPowersOfTen[precision];
  if (magnitude == 0) {
    n = 0;
  } else if (e >= 0) {
    if (e > 40) return false;  // keeps m * 2^e * scale below 2^127
    n = (static_cast<unsigned __int128>(m) * scale) << e;
  } else {
    const unsigned __int128 x = static_cast<unsigned __int128>(m) * scale;  // below 2^83
    const int shift = -e;
    if (shift >= 120) {
      n = 0;  // x / 2^shift is below 2^-37: rounds to 0
    } else {
      n = x >> shift;
      const unsigned __int128 rest = x - (n << shift);
      const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
      if (rest > half || (rest == half && (n & 1) != 0)) ++n;
    }
  }
  return true;
}

// The digits of n (below 10^9) backwards, exactly `count` of them with leading zeros.
template <int kCount>
[[gnu::always_inline]] inline void write_fixed_digits(char* end, std::uint32_t n) {
  for (int i = 0; i + 1 < kCount; i += 2) {
    const auto pair = static_cast<std::size_t>(n % 100) * 2;
    n /= 100;
    *--end = kDigitPairs[pair + 1];
    *--end = kDigitPairs[pair];
  }
  if constexpr (kCount % 2 != 0) *--end = static_cast<char>('0' + n);
}

// The exact decimal value of a finite, non-negative double rounded to kPrecision (at most 9)
// decimals, written at p. The precision is a constant so that the divisions by its power of
// ten become multiplications. Returns false when the value is too large for this path.
template <int kPrecision>
bool fixed_exact(double magnitude, char*& p) {
  static_assert(kPrecision >= 0 && kPrecision <= 9);
  constexpr std::uint64_t kScale = kPowersOfTen[kPrecision];
  unsigned __int128 n = 0;
  if (!scaled_integer(magnitude, kPrecision, n)) return false;
  std::uint64_t whole = 0;
  std::uint64_t fraction = 0;
  if ((n >> 64) == 0) {  // the common case, in 64-bit arithmetic
    whole = static_cast<std::uint64_t>(n) / kScale;
    fraction = static_cast<std::uint64_t>(n) % kScale;
  } else {
    // The integer part must fit 64 bits for the digit loop; larger values take the
    // general path.
    if (n / kScale > UINT64_MAX) return false;
    whole = static_cast<std::uint64_t>(n / kScale);
    fraction = static_cast<std::uint64_t>(n % kScale);
  }
  char digits[32];  // 20 integer digits, the point and 9 decimals
  char* const end = digits + sizeof digits;
  char* first = write_digits_backwards(end - (kPrecision > 0 ? kPrecision + 1 : 0), whole);
  if constexpr (kPrecision > 0) {
    end[-kPrecision - 1] = '.';
    write_fixed_digits<kPrecision>(end, static_cast<std::uint32_t>(fraction));
  }
  const auto length = static_cast<std::size_t>(end - first);
  std::memcpy(p, first, length);
  p += length;
  return true;
}

// The exact path at a precision known here, or false for the general one.
bool fixed_exact(double magnitude, int precision, char*& p) {
  switch (precision) {
    case 0: return fixed_exact<0>(magnitude, p);
    case 1: return fixed_exact<1>(magnitude, p);
    case 2: return fixed_exact<2>(magnitude, p);
    case 3: return fixed_exact<3>(magnitude, p);
    case 4: return fixed_exact<4>(magnitude, p);
    case 5: return fixed_exact<5>(magnitude, p);
    case 6: return fixed_exact<6>(magnitude, p);
    case 7: return fixed_exact<7>(magnitude, p);
    case 8: return fixed_exact<8>(magnitude, p);
    case 9: return fixed_exact<9>(magnitude, p);
    default: return false;
  }
}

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
  } else if (fixed_exact(magnitude, precision, p)) {
    // Written by the exact integer path.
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

double value_as_fixed(double value, int precision) {
  // The text is n / 10^precision with n = round(|value| 10^precision). When n and 10^precision
  // are both exact doubles, their quotient, correctly rounded, is what strtod reads.
  unsigned __int128 n = 0;
  if (std::isfinite(value) && precision >= 0 && precision <= 9 &&
      scaled_integer(std::fabs(value), precision, n) && n <= kExactIntegers)
    return std::copysign(static_cast<double>(static_cast<std::uint64_t>(n)) /
                             static_cast<double>(kPowersOfTen[precision]),
                         value);
  std::string text;
  append_fixed(text, value, precision);
  return std::strtod(text.c_str(), nullptr);
}

}  // namespace simdriver
