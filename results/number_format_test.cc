// The fixed-point formatter writes exactly the bytes of snprintf "%f" and "%4.8f".
#include "results/number_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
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

TEST(NumberFormat, RandomValuesMatchPrintf) {
  std::mt19937_64 gen(20240517);
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  std::uniform_int_distribution<int> exponent(-12, 24);
  for (int i = 0; i < 4000; ++i) {
    const double v = mantissa(gen) * std::pow(10.0, exponent(gen));
    expect_same_as_printf(i % 2 == 0 ? v : -v);
  }
  // Arbitrary bit patterns reach denormals, huge values and NaNs with payloads.
  for (int i = 0; i < 2000; ++i) expect_same_as_printf(std::bit_cast<double>(gen()));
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

TEST(NumberFormat, AppendsAfterExistingText) {
  std::string s = "x ";
  append_f(s, 1.5);
  s += ' ';
  append_4_8f(s, 1e300);
  EXPECT_EQ(s, "x 1.500000 " + printf_4_8f(1e300));
}

}  // namespace
}  // namespace simdriver
