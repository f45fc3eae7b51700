// Floats written as the shortest decimal that reads back, through std::to_chars where the build
// has it and through snprintf where it does not (macOS before 13.3): both must give the same text.
#include "korvel/text/float_text.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using korvel::text::kScientificChars;

std::string shortest(double d) {
  char text[kScientificChars];
  return std::string(text, korvel::text::write_shortest_scientific(d, text));
}

std::string shortest_by_printf(double d) {
  char text[kScientificChars];
  return std::string(text, korvel::text::write_shortest_scientific_by_printf(d, text));
}

struct DoubleText {
  double value;
  std::string_view text;
};

TEST(FloatText, ShortestScientificDigits) {
  const DoubleText cases[] = {
      {0.5, "5e-01"},
      {-0.0, "-0e+00"},
      {0.1, "1e-01"},
      {1.0 / 3, "3.333333333333333e-01"},
      {123.456, "1.23456e+02"},
      {-2.5e-7, "-2.5e-07"},
      {1e23, "1e+23"},  // not exact in binary; the shortest digits still read back
      {9007199254740993.0, "9.007199254740992e+15"},
      {std::ldexp(1.0, 70), "1.1805916207174113e+21"},
      {DBL_MAX, "1.7976931348623157e+308"},
      {DBL_MIN, "2.2250738585072014e-308"},
      {5e-324, "5e-324"},
      {std::ldexp(1.0, -1073), "1e-323"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shortest(c.value), c.text) << c.text;
    EXPECT_EQ(shortest_by_printf(c.value), c.text) << c.text;
  }
}

TEST(FloatText, IntegralDigitsAreExact) {
  const DoubleText cases[] = {
      {0.0, "0"},
      {123456789.0, "123456789"},
      {std::ldexp(1.0, 60), "1152921504606846976"},
      {1e22, "10000000000000000000000"},
      {std::ldexp(1.0, 70), "1180591620717411303424"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    korvel::text::append_integral_digits(c.value, out);
    EXPECT_EQ(out, "x" + std::string(c.text));
  }
  std::string max;
  korvel::text::append_integral_digits(DBL_MAX, max);
  EXPECT_EQ(max.size(), 309u);
  EXPECT_EQ(max.substr(0, 17), "17976931348623157");
}

#if defined(KORVEL_STD_FLOAT_TO_CHARS)
// The snprintf path against the standard library's own shortest digits, where the build has them:
// random bit patterns, short decimals, and every power of two with its neighbours (where the gap
// to the next double below is half the gap above).
TEST(FloatText, PrintfPathAgreesWithToChars) {
  std::vector<double> values;
  std::mt19937_64 random(20261213);
  while (values.size() < 40000) {
    const double d = std::bit_cast<double>(random());
    if (std::isfinite(d)) values.push_back(d);
  }
  for (int i = 0; i < 20000; ++i) {
    const auto digits = static_cast<double>(random() % 100000);
    values.push_back(digits / std::pow(10.0, static_cast<double>(random() % 12)));
  }
  for (int e = -1074; e <= 1023; ++e) {
    const double p = std::ldexp(1.0, e);
    values.push_back(p);
    values.push_back(std::nextafter(p, 0.0));
    values.push_back(std::nextafter(p, HUGE_VAL));
  }
  int mismatches = 0;
  for (const double d : values) {
    char expected[kScientificChars];
    const auto r =
        std::to_chars(expected, expected + sizeof expected, d, std::chars_format::scientific);
    const std::string want(expected, r.ptr);
    const std::string got = shortest_by_printf(d);
    if (got != want && ++mismatches <= 10) {
      ADD_FAILURE() << "for " << want << " the snprintf path wrote " << got;
    }
  }
  EXPECT_EQ(mismatches, 0) << "of " << values.size();
}
#endif

}  // namespace
