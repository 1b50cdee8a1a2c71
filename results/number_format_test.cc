// The fixed-point formatter writes exactly the bytes of snprintf "%f" and "%4.8f".
#include "results/number_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace simdriver {
namespace {

std::string printf_f(double v) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%f", v);
  return buffer;
}

std::string printf_4_8f(double v) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%4.8f", v);
  return buffer;
}

std::string ours_f(double v) {
  std::string s;
  append_f(s, v);
  return s;
}

std::string ours_4_8f(double v) {
  std::string s;
  append_4_8f(s, v);
  return s;
}

std::string bits_of(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%016llx",
                static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(v)));
  return buffer;
}

void expect_same_as_printf(double v) {
  EXPECT_EQ(ours_f(v), printf_f(v)) << "%f of " << bits_of(v);
  EXPECT_EQ(ours_4_8f(v), printf_4_8f(v)) << "%4.8f of " << bits_of(v);
}

TEST(NumberFormat, AwkwardValuesMatchPrintf) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> values = {
      0.0000005, 0.0000015, 0.0000025, 0.000000005, 0.000000015, 1e-7, -1e-7, 1e-9, -1e-9,
      -0.25, 0.5, 12, 3.125, 0.35, 2.5e15, 1e300, -1e300, DBL_MAX, -DBL_MAX, DBL_MIN,
      DBL_TRUE_MIN, -DBL_TRUE_MIN, DBL_MIN / 3, 0.0, -0.0, nan, -nan, inf, -inf, 0.1 + 0.2, 1e22,
      9007199254740993.0 /* 2^53 + 1 rounds to 2^53 */, 9007199254740992.0, 0.125, 0.375,
      2.5, 0.0000004999999999, 999999.9999995, 0.999999995, 1234567.8900000001};
  for (double v : values) expect_same_as_printf(v);
}

// `count` values m 10^e of alternating sign (m in [1, 10), e in [lowest, highest]), then
// `patterns` arbitrary bit patterns, which reach denormals, huge values and NaNs with payloads.
template <class Check>
void random_values(std::mt19937_64& gen, int lowest, int highest, int count, int patterns,
                   Check check) {
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  std::uniform_int_distribution<int> exponent(lowest, highest);
  for (int i = 0; i < count; ++i) {
    const double v = mantissa(gen) * std::pow(10.0, exponent(gen));
    check(i % 2 == 0 ? v : -v);
  }
  for (int i = 0; i < patterns; ++i) check(std::bit_cast<double>(gen()));
}

TEST(NumberFormat, RandomValuesMatchPrintf) {
  std::mt19937_64 gen(20240517);
  random_values(gen, -12, 24, 4000, 2000, expect_same_as_printf);
  // Halfway cases at the last kept decimal, where rounding mistakes show.
  for (int k = 0; k < 2000; ++k) {
    expect_same_as_printf((k + 0.5) * 1e-6);
    expect_same_as_printf((k + 0.5) * 1e-8);
  }
}

TEST(NumberFormat, SpellingsOfSignAndNonFiniteValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    double value;
    const char* f;
    const char* f48;
  };
  const Row rows[] = {
      {nan, "nan", " nan"},          {-nan, "-nan", "-nan"},        {inf, "inf", " inf"},
      {-inf, "-inf", "-inf"},        {-0.0, "-0.000000", "-0.00000000"},
      {-1e-7, "-0.000000", "-0.00000010"}, {-1e-9, "-0.000000", "-0.00000000"},
      {1e-9, "0.000000", "0.00000000"},
      {0.35, "0.350000", "0.35000000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.f);
    EXPECT_EQ(ours_f(row.value), row.f);
    EXPECT_EQ(ours_4_8f(row.value), row.f48);
  }
}

// What a reader of the result files gets: strtod of printf's text, bit for bit, NaN's
// payload and sign included.
void expect_read_back_as_printed(double v) {
  const double f = std::strtod(printf_f(v).c_str(), nullptr);
  const double f48 = std::strtod(printf_4_8f(v).c_str(), nullptr);
  EXPECT_EQ(bits_of(value_as_f(v)), bits_of(f)) << "%f of " << bits_of(v) << " " << printf_f(v);
  EXPECT_EQ(bits_of(value_as_4_8f(v)), bits_of(f48))
      << "%4.8f of " << bits_of(v) << " " << printf_4_8f(v);
}

TEST(NumberFormat, ValueAsPrintedIsStrtodOfThePrintedText) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Halfway cases, signed zeros, what rounds to zero, the last exact integers above 2^53
  // over the scale (where the text path takes over), non-finite values.
  for (const double v : {0.0, -0.0, 0.0000005, 0.0000015, 0.000000005, 0.000000015, -4e-7, -4e-9,
                         0.1 + 0.2, 0.35, 2.5, DBL_TRUE_MIN, -DBL_MIN, 9007199254.740992,
                         9007199254.740993, 90071992.54740992, 90071992.54740993, 1e300, -DBL_MAX,
                         nan, -nan, inf, -inf})
    expect_read_back_as_printed(v);
  std::mt19937_64 gen(20261225);
  random_values(gen, -10, 11, 40000, 3000, expect_read_back_as_printed);
  // Near the last kept decimal's ties, one ulp either side.
  for (int k = 0; k < 5000; ++k) {
    for (const double tie : {(k + 0.5) * 1e-6, (k + 0.5) * 1e-8, (k * 1000003.0 + 0.5) * 1e-6}) {
      expect_read_back_as_printed(std::nextafter(tie, 0.0));
      expect_read_back_as_printed(tie);
      expect_read_back_as_printed(std::nextafter(tie, 1e300));
    }
  }
}

TEST(NumberFormat, AppendsAfterExistingText) {
  std::string s = "x ";
  append_f(s, 1.5);
  s += ' ';
  append_4_8f(s, 1e300);
  EXPECT_EQ(s, "x 1.500000 " + printf_4_8f(1e300));
}

}  // namespace
}  // namespace simdriver
