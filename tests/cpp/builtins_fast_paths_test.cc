// builtins_fast_paths_test — the built-ins' shortcuts for common inputs (ASCII text in the case
// filters, %f formatting of doubles without printf, integers within 64 bits, round without
// strtod) give exactly what the general code gives: Python's results for text and integers,
// printf's correctly rounded digits for doubles.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/engine/builtins/percent_format.hpp"
#include "korvel/engine/builtins/str_ops.hpp"
#include "korvel/engine/environment.hpp"
#include "korvel/json/reader.hpp"

namespace korvel::engine::builtins::detail {
namespace {

struct TextCase {
  std::string_view text, upper, lower, title, capitalize;
  bool islower, isupper;
};

// Python 3.11's str methods and Jinja2's title on ASCII text, on ASCII runs that end in
// non-ASCII characters at and past an eight-byte boundary, and on the characters whose case
// mapping is not one to one (ß, dotted and dotless i, final sigma, the ǅ digraph).
TEST(BuiltinsFastPathsTest, CaseMappingAcrossTheAsciiBoundary) {
  static constexpr TextCase kCases[] = {
      {"hello world", "HELLO WORLD", "hello world", "Hello World", "Hello world", true, false},
      {"hELLO-wORLD (big)[x]{y}<z>", "HELLO-WORLD (BIG)[X]{Y}<Z>", "hello-world (big)[x]{y}<z>",
       "Hello-World (Big)[X]{Y}<Z>", "Hello-world (big)[x]{y}<z>", false, false},
      {"they're bill's 1st 2nd", "THEY'RE BILL'S 1ST 2ND", "they're bill's 1st 2nd",
       "They're Bill's 1st 2nd", "They're bill's 1st 2nd", true, false},
      {"a\x1c"
       "b\x09"
       "c\x0b"
       "d",
       "A\x1c"
       "B\x09"
       "C\x0b"
       "D",
       "a\x1c"
       "b\x09"
       "c\x0b"
       "d",
       "A\x1c"
       "B\x09"
       "C\x0b"
       "D",
       "A\x1c"
       "b\x09"
       "c\x0b"
       "d",
       true, false},
      {"abcdefgh\xc3\x9f", "ABCDEFGHSS", "abcdefgh\xc3\x9f", "Abcdefgh\xc3\x9f", "Abcdefgh\xc3\x9f",
       true, false},
      {"abcdefghi\xc4\xb1x", "ABCDEFGHIIX", "abcdefghi\xc4\xb1x", "Abcdefghi\xc4\xb1x",
       "Abcdefghi\xc4\xb1x", true, false},
      {"stra\xc3\x9f"
       "e",
       "STRASSE",
       "stra\xc3\x9f"
       "e",
       "Stra\xc3\x9f"
       "e",
       "Stra\xc3\x9f"
       "e",
       true, false},
      {"\xc4\xb1i \xc4\xb0I", "II \xc4\xb0I", "\xc4\xb1i i\xcc\x87i", "Ii \xc4\xb0i",
       "Ii i\xcc\x87i", false, false},
      {"ABCDEFG \xce\xa3\xce\x91\xce\xa3", "ABCDEFG \xce\xa3\xce\x91\xce\xa3",
       "abcdefg \xcf\x83\xce\xb1\xcf\x82", "Abcdefg \xce\xa3\xce\xb1\xcf\x82",
       "Abcdefg \xcf\x83\xce\xb1\xcf\x82", false, true},
      {"\xce\xa3\xce\x91\xce\xa3 abc", "\xce\xa3\xce\x91\xce\xa3 ABC",
       "\xcf\x83\xce\xb1\xcf\x82 abc", "\xce\xa3\xce\xb1\xcf\x82 Abc",
       "\xce\xa3\xce\xb1\xcf\x82 abc", false, false},
      {"", "", "", "", "", false, false},
      {"x", "X", "x", "X", "X", true, false},
      {"\xc7\x86"
       "emal \xc7\x86",
       "\xc7\x84"
       "EMAL \xc7\x84",
       "\xc7\x86"
       "emal \xc7\x86",
       "\xc7\x84"
       "emal \xc7\x84",
       "\xc7\x85"
       "emal \xc7\x86",
       true, false},
      {"1abc", "1ABC", "1abc", "1abc", "1abc", true, false},
      {"-abc-", "-ABC-", "-abc-", "-Abc-", "-abc-", true, false},
      {"abcdefgh\xc3\xa9"
       "abc DEF",
       "ABCDEFGH\xc3\x89"
       "ABC DEF",
       "abcdefgh\xc3\xa9"
       "abc def",
       "Abcdefgh\xc3\xa9"
       "abc Def",
       "Abcdefgh\xc3\xa9"
       "abc def",
       false, false},
      {"ABCDEFGHIJ", "ABCDEFGHIJ", "abcdefghij", "Abcdefghij", "Abcdefghij", false, true},
  };
  for (const TextCase& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(py_upper(c.text), c.upper);
    EXPECT_EQ(py_lower(c.text), c.lower);
    EXPECT_EQ(py_title(c.text), c.title);
    EXPECT_EQ(py_capitalize(c.text), c.capitalize);
    EXPECT_EQ(py_islower(c.text), c.islower);
    EXPECT_EQ(py_isupper(c.text), c.isupper);
  }
}

// Invalid bytes after an ASCII run pass through unchanged and count as one character each.
TEST(BuiltinsFastPathsTest, InvalidBytesAfterAsciiRun) {
  const std::string_view text =
      "abcdefgh\xff"
      "xyz";
  EXPECT_EQ(py_upper(text),
            "ABCDEFGH\xff"
            "XYZ");
  EXPECT_EQ(py_title(text),
            "Abcdefgh\xff"
            "xyz");
  EXPECT_EQ(char_count(text), 12u);
  EXPECT_EQ(char_count("abcdefgh\xc3\xa9"), 9u);
  EXPECT_EQ(char_count("abcdefgh\xe2\x82"), 10u);
  EXPECT_EQ(char_count("abcdefghijklmnop"), 16u);
}

char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
char ascii_upper_char(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

std::string printf_fixed(const char* format, double d) {
  char buf[1024];
  const int n = std::snprintf(buf, sizeof buf, format, d);
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string korvel_fixed(const char* format, double d) {
  const Value arg = Value::from_float(d);
  auto out = percent_format(format, std::span<const Value>(&arg, 1), Kwargs{}, false);
  EXPECT_TRUE(out.has_value()) << format;
  return out ? *out : std::string();
}

// Flags, widths and the values where rounding is delicate: exact ties (0.125, 2.5), values just
// off a tie in binary (2.675, 1.005), negative zero and negatives that round to zero,
// subnormals, and the largest magnitudes the shortcut takes and the first it leaves to printf.
TEST(BuiltinsFastPathsTest, FixedFormattingMatchesPrintf) {
  static constexpr const char* kFormats[] = {
      "%f",     "%F",      "%.0f",    "%.1f",    "%.2f",  "%5.1f", "%-8.2f", "%+.3f", "% .2f",
      "%08.3f", "%+08.1f", "% 08.1f", "%-+9.2f", "%#.0f", "%.17f", "%.19f",  "%.20f", "%30.19f"};
  static constexpr double kValues[] = {0.0,
                                       -0.0,
                                       0.5,
                                       1.5,
                                       2.5,
                                       -0.5,
                                       0.125,
                                       0.375,
                                       2.675,
                                       1.005,
                                       -0.04,
                                       0.05,
                                       9.995,
                                       99.95,
                                       123456789.987654321,
                                       4503599627370497.0,
                                       9007199254740993.0,
                                       1e15,
                                       1.8e19,
                                       1.8446744073709552e19,
                                       1e22,
                                       DBL_MAX,
                                       -DBL_MIN,
                                       5e-324,
                                       1e-320,
                                       0.1,
                                       1.0 / 3.0};
  for (const char* format : kFormats) {
    for (double d : kValues) {
      SCOPED_TRACE(std::string(format) + " of " + printf_fixed("%.17g", d));
      EXPECT_EQ(korvel_fixed(format, d), printf_fixed(format, d));
    }
  }
}

// Random doubles for the sweeps below, repeatable from their seed: values of every magnitude
// between 2^min_exponent and 2^max_exponent, and exact binary fractions k / 2^n.
class SweepDoubles {
 public:
  SweepDoubles(std::uint64_t seed, int min_exponent, int max_exponent)
      : rng_(seed), exponent_(min_exponent, max_exponent) {}
  double any_magnitude() { return std::ldexp(mantissa_(rng_), exponent_(rng_)); }
  double binary_fraction() {
    return std::ldexp(static_cast<double>(numerator_(rng_)), -halvings_(rng_));
  }

 private:
  std::mt19937_64 rng_;
  std::uniform_int_distribution<int> exponent_;
  std::uniform_real_distribution<double> mantissa_{-1.0, 1.0};
  std::uniform_int_distribution<std::int64_t> numerator_{-(std::int64_t{1} << 40),
                                                         std::int64_t{1} << 40};
  std::uniform_int_distribution<int> halvings_{1, 24};
};

// Many values of every magnitude the shortcut takes, and exact binary fractions (k / 2^n, whose
// decimal expansions end in 5 and so tie at the precision just short of them), at each
// precision.
TEST(BuiltinsFastPathsTest, FixedFormattingSweep) {
  SweepDoubles sweep(20240611, -80, 70);
  for (int i = 0; i < 4000; ++i) {
    const double values[] = {sweep.any_magnitude(), sweep.binary_fraction()};
    for (double d : values) {
      for (int precision = 0; precision <= 20; ++precision) {
        const std::string format = "%." + std::to_string(precision) + "f";
        const std::string expected = printf_fixed(format.c_str(), d);
        const std::string got = korvel_fixed(format.c_str(), d);
        if (got != expected) {
          ADD_FAILURE() << format << " of " << printf_fixed("%.17g", d) << ": " << got
                        << " != " << expected;
          return;
        }
      }
    }
  }
}

struct IntCase {
  std::string_view decimal;
  std::string_view expected[8];
};

Int128 parse_int128(std::string_view decimal) {
  const bool negative = decimal[0] == '-';
  Int128 v = 0;
  for (char c : decimal.substr(negative ? 1 : 0)) v = v * 10 - (c - '0');  // reaches the minimum
  return negative ? v : -v;
}

// Integers format with 64-bit division when they fit and 128-bit division beyond; Python's
// results on both sides of 2^64 and at the ends of the 128-bit range.
TEST(BuiltinsFastPathsTest, IntegerFormattingAcross64Bits) {
  static constexpr const char* kFormats[] = {"%d",    "%x",    "%#X",   "%#o",
                                             "%+08d", "%-6x|", "%.25d", "% 30o"};
  static constexpr IntCase kCases[] = {
      {"0",
       {"0", "0", "0X0", "0o0", "+0000000", "0     |", "0000000000000000000000000",
        "                             0"}},
      {"7",
       {"7", "7", "0X7", "0o7", "+0000007", "7     |", "0000000000000000000000007",
        "                             7"}},
      {"-7",
       {"-7", "-7", "-0X7", "-0o7", "-0000007", "-7    |", "-0000000000000000000000007",
        "                            -7"}},
      {"18446744073709551615",
       {"18446744073709551615", "ffffffffffffffff", "0XFFFFFFFFFFFFFFFF",
        "0o1777777777777777777777", "+18446744073709551615", "ffffffffffffffff|",
        "0000018446744073709551615", "        1777777777777777777777"}},
      {"18446744073709551616",
       {"18446744073709551616", "10000000000000000", "0X10000000000000000",
        "0o2000000000000000000000", "+18446744073709551616", "10000000000000000|",
        "0000018446744073709551616", "        2000000000000000000000"}},
      {"-18446744073709551615",
       {"-18446744073709551615", "-ffffffffffffffff", "-0XFFFFFFFFFFFFFFFF",
        "-0o1777777777777777777777", "-18446744073709551615", "-ffffffffffffffff|",
        "-0000018446744073709551615", "       -1777777777777777777777"}},
      {"-18446744073709551616",
       {"-18446744073709551616", "-10000000000000000", "-0X10000000000000000",
        "-0o2000000000000000000000", "-18446744073709551616", "-10000000000000000|",
        "-0000018446744073709551616", "       -2000000000000000000000"}},
      {"170141183460469231731687303715884105727",
       {"170141183460469231731687303715884105727", "7fffffffffffffffffffffffffffffff",
        "0X7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", "0o1777777777777777777777777777777777777777777",
        "+170141183460469231731687303715884105727", "7fffffffffffffffffffffffffffffff|",
        "170141183460469231731687303715884105727", " 1777777777777777777777777777777777777777777"}},
      {"-170141183460469231731687303715884105728",
       {"-170141183460469231731687303715884105728", "-80000000000000000000000000000000",
        "-0X80000000000000000000000000000000", "-0o2000000000000000000000000000000000000000000",
        "-170141183460469231731687303715884105728", "-80000000000000000000000000000000|",
        "-170141183460469231731687303715884105728",
        "-2000000000000000000000000000000000000000000"}},
  };
  for (const IntCase& c : kCases) {
    const Value arg = Value::from_int(parse_int128(c.decimal));
    for (std::size_t i = 0; i < std::size(kFormats); ++i) {
      SCOPED_TRACE(std::string(kFormats[i]) + " of " + std::string(c.decimal));
      auto out = percent_format(kFormats[i], std::span<const Value>(&arg, 1), Kwargs{}, false);
      ASSERT_TRUE(out.has_value());
      EXPECT_EQ(*out, c.expected[i]);
    }
  }
}

// An integer's text is built on the stack unless a precision asks for more digits than the
// number has; Python's results either side of that line, with signs, prefixes and padding.
TEST(BuiltinsFastPathsTest, IntegerPrecisionAtTheDigitCount) {
  struct Case {
    const char* format;
    long long value;
    std::string_view expected;
  };
  static constexpr Case kCases[] = {
      {"%.3d", 123, "123"},
      {"%.4d", 123, "0123"},
      {"%+.3d", -123, "-123"},
      {"%+.4d", -123, "-0123"},
      {"%#.2x", 255, "0xff"},
      {"%#.4x", 255, "0x00ff"},
      {"%#08.3x", 255, "0x0000ff"},
      {"%-+6.2d|", 5, "+05   |"},
      {"% 05d", -42, "-0042"},
      {"%02d", 7, "07"},
      {"%#o", 0, "0o0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.format);
    const Value arg = Value::from_int(c.value);
    auto out = percent_format(c.format, std::span<const Value>(&arg, 1), Kwargs{}, false);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, c.expected);
  }
}

// round(n) turns the rounded digits back into a double by one division when they make an
// integer of at most 2^53, by strtod past that; both must give the double nearest to the
// correctly rounded decimal, as Python's round does. Values of many magnitudes, exact binary
// fractions (ties), negatives rounding to zero, and digits on both sides of 2^53.
TEST(BuiltinsFastPathsTest, RoundMatchesStrtodOfPrintf) {
  SweepDoubles sweep(20261213, -40, 60);
  std::vector<double> values = {0.5,
                                1.5,
                                2.5,
                                -0.5,
                                -0.4,
                                2.675,
                                1.005,
                                9.995,
                                99.95,
                                1e15,
                                9.0e15,
                                9.1e15,
                                4503599627370497.5,
                                0.1,
                                -0.04,
                                1e22,
                                1.0 / 3.0,
                                1.8e19,
                                123456789.987654321};
  for (int i = 0; i < 300; ++i) {
    values.push_back(sweep.any_magnitude());
    values.push_back(sweep.binary_fraction());
  }
  std::string context = "{\"xs\": [";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) context += ", ";
    context += printf_fixed("%.17e", values[i]);  // a float in JSON, whatever its value
  }
  context += "]}";
  auto parsed = json::parse(context);
  ASSERT_TRUE(parsed && parsed->is_object());
  Environment env;
  for (int precision = 0; precision <= 20; ++precision) {
    const std::string format = "%." + std::to_string(precision) + "f";
    std::string expected;
    for (double d : values) {
      const double rounded = std::strtod(printf_fixed(format.c_str(), d).c_str(), nullptr);
      write_float_display(rounded, expected);
      expected += ',';
    }
    auto out = env.render_named_str(
        "t", "{% for x in xs %}{{ x|round(" + std::to_string(precision) + ") }},{% endfor %}",
        parsed->as_object());
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(*out, expected) << "round(" << precision << ")";
  }
}

// The case filters map short ASCII strings eight bytes at a time on the stack and hand anything
// else to py_upper and friends; both must give the same text, for every length around the word
// size and the stack bound, with the bytes next to the letter ranges and a non-ASCII character
// anywhere. A string the mapping leaves as it is keeps its safe mark only where the filter does.
TEST(BuiltinsFastPathsTest, CaseFiltersMatchTheGeneralMapping) {
  static constexpr std::string_view kPieces[] = {"@", "A", "Z", "[", "`", "a", "z", "{", "\x7f",
                                                 " ", "-", "(", "0", "m", "Q", "_", "\t"};
  static constexpr std::string_view kOthers[] = {"\xc3\xa9", "\xc3\x9f", "\xce\xa3", "\xff"};
  std::mt19937 rng(1213);
  std::vector<std::string> texts;
  for (std::size_t length = 0; length <= 70; ++length) {
    for (int variant = 0; variant < 3; ++variant) {
      std::string text;
      for (std::size_t i = 0; i < length; ++i) text += kPieces[rng() % std::size(kPieces)];
      if (variant == 1 && length > 0) text.insert(rng() % length, kOthers[rng() % 4]);
      if (variant == 2) {  // all lower or all upper case, which the filters may leave as it is
        for (char& c : text) c = (length % 2 == 0) ? ascii_lower_char(c) : ascii_upper_char(c);
      }
      texts.push_back(std::move(text));
    }
  }
  json::Object context;
  Environment env;
  for (const std::string& text : texts) {
    context["s"] = json::Value(text);
    SCOPED_TRACE(::testing::PrintToString(text));
    auto out = env.render_named_str(
        "t", "{{ s|upper }}|{{ s|lower }}|{{ s|capitalize }}|{{ s|title }}", context);
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(*out, py_upper(text) + "|" + py_lower(text) + "|" + py_capitalize(text) + "|" +
                        py_title(text));
  }
  Environment html;
  html.set_auto_escape_callback([](std::string_view) {
    return EscapeChoice{EscapeChoice::Kind::Html, {}};
  });
  context["s"] = json::Value("<Br> &");
  auto out = html.render_named_str(
      "t", "{{ s|safe|title }}|{{ s|safe|capitalize }}|{{ s|safe|upper|upper }}|{{ s|title }}",
      context);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(*out, "&lt;Br&gt; &amp;|<br> &|<BR> &|&lt;Br&gt; &amp;");
}

// A template and what it renders to: its output, or the display of its error.
struct RenderCase {
  std::string_view source, expected;
};

void expect_renders(std::span<const RenderCase> cases) {
  Environment env;
  for (const RenderCase& c : cases) {
    SCOPED_TRACE(c.source);
    auto out = env.render_named_str("t", c.source, json::Object{});
    EXPECT_EQ(out ? *out : out.error().display(), c.expected);
  }
}

// join builds a result of up to 64 bytes of strings on the stack and starts over with a growing
// string past that or at an item that is not a string; the text is the same either way.
TEST(BuiltinsFastPathsTest, JoinAroundTheStackBound) {
  static constexpr RenderCase kCases[] = {
      {"{{ ['a' * 30, 'b' * 32]|join('--') }}",
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa--bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"},
      {"{{ ['a' * 30, 'b' * 33]|join('--') }}",
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa--bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"},
      {"{{ ['x' * 64]|join(',') }}",
       "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
      {"{{ ['x' * 65]|join(',') }}",
       "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
      {"{{ ['a', 'b', 1, 'c', 2.5]|join(', ') }}", "a, b, 1, c, 2.5"},
      {"{{ [1, 'a']|join }}|{{ []|join('x') }}|{{ ['', '']|join('') }}|{{ 'abc'|join('.') }}",
       "1a|||a.b.c"},
      {"{{ [{'n': 'p'}, {'n': 'q'}]|join('/', attribute='n') }}", "p/q"},
  };
  expect_renders(kCases);
}

// format reads a one-digit precision directly and other widths and precisions digit by digit or
// from a star; the texts and the failures stay those of reading every number alike.
TEST(BuiltinsFastPathsTest, FormatWidthsAndPrecisions) {
  static constexpr RenderCase kCases[] = {
      {"{{ '%.1f|%5.1f|%-6.2f|%.0f|%.12f|%07.3f'|format(2.25, -2.25, 1.5, 2.5, 0.1, 3.14159) }}",
       "2.2| -2.2|1.50  |2|0.100000000000|003.142"},
      {"{{ '%.*f|%*.*f|%.1%|%.s|%.3s|%5.1s'|format(2, 1.005, 6, 1, 9.99, 'abc', 'abcdef', 'xy') }}",
       "1.00|  10.0|%||abc|    x"},
      {"{{ '%(a).2f|%(a)5.0f|%(b).1d'|format(a=2.675, b=7) }}", "2.67|    3|7"},
      {"{{ '%.1'|format(1) }}", "invalid operation: format(): incomplete format (in t:1)"},
      {"{{ '%.'|format(1) }}", "invalid operation: format(): incomplete format (in t:1)"},
      {"{{ '%.-1f'|format(1) }}",
       "invalid operation: format(): unsupported format character '-' at index 2 (in t:1)"},
      {"{{ '%.123456789f'|format(1) }}", "invalid operation: format(): width too big (in t:1)"},
      {"{{ '%1234567890d'|format(1) }}", "invalid operation: format(): width too big (in t:1)"},
      {"{{ '%.*f'|format(1) }}", "invalid operation: format(): not enough arguments (in t:1)"},
      {"{{ '%.*f'|format('x', 1) }}", "invalid operation: format(): * wants int (in t:1)"},
      {"{{ '%5.1f %d'|format(1.0) }}",
       "invalid operation: format(): not enough arguments (in t:1)"},
  };
  expect_renders(kCases);
}

// replace rewrites one byte for another in up to 64 bytes on the stack; longer text, a count, or
// longer patterns take the general path, with the same text and an unsafe result either way.
TEST(BuiltinsFastPathsTest, ReplaceAroundTheStackBound) {
  static constexpr RenderCase kCases[] = {
      {"{{ ('a-' * 32)|replace('-', '+') }}",
       "a+a+a+a+a+a+a+a+a+a+a+a+a+a+a+a+a+a+a+a+a+a+a+a+a+a+a+a+a+a+a+a+"},
      {"{{ ('a-' * 32 ~ '-')|replace('-', '+') }}",
       "a+a+a+a+a+a+a+a+a+a+a+a+a+a+a+a+a+a+a+a+a+a+a+a+a+a+a+a+a+a+a+a++"},
      {"{{ 'a-b-c'|replace('-', '_', 1) }}|{{ 'a-b-c'|replace('-', '_', 0) }}|"
       "{{ 'a-b-c'|replace('-', '_', -1) }}|{{ 'a-b'|replace('-', '') }}|{{ 'a-b'|replace('-', "
       "'==') }}",
       "a_b-c|a-b-c|a_b_c|ab|a==b"},
      {"{{ 'é-è'|replace('-', 'é') }}|{{ 1234|replace('2', '9') }}|{{ ''|replace('a', 'b') }}",
       "ééè|1934|"},
      {"{{ ('<a-b>'|safe)|replace('-', '_')|escape }}|{{ ('<a>'|safe)|replace('-', '_')|escape }}",
       "&lt;a_b&gt;|&lt;a&gt;"},
  };
  expect_renders(kCases);
}

}  // namespace
}  // namespace korvel::engine::builtins::detail
