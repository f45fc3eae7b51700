// Numbers read and written by templates do not depend on the host process's locale. A Python
// program that calls locale.setlocale(locale.LC_ALL, "") on a German system has a comma for its
// decimal point; the C library's strtod and snprintf then read "1.5" as 1 and write 1.5 as "1,5".
#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "korvel/json/reader.hpp"
#include "korvel/renderer/renderer.hpp"
#include "korvel/text/float_text.hpp"

namespace {

namespace fs = std::filesystem;

std::string render(std::string_view source, const korvel::json::Object& context = {}) {
  const auto renderer =
      korvel::Renderer::with_delimiters_and_escape_mode("{{{", "}}}", korvel::EscapeMode::Standard);
  if (!renderer) return "<no renderer>";
  const auto out = renderer->render_named("numbers.txt", source, context);
  if (!out) return "<error: " + out.error().message() + ">";
  return *out;
}

// The process runs under a German locale, compiled into a folder of the test's own (the machine
// need not have it installed), as the host program set it: globally, with setlocale.
class HostLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("korvel_locale_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + (dir_ / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0 || !fs::exists(dir_ / "de_DE.UTF-8")) {
      GTEST_SKIP() << "localedef cannot build the de_DE locale here";
    }
    ::setenv("LOCPATH", dir_.c_str(), 1);
    if (::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "de_DE locale not usable";
    ASSERT_STREQ(::localeconv()->decimal_point, ",");
  }
  void TearDown() override {
    ::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path dir_;
};

TEST_F(HostLocale, NumbersReadAndWriteWithADecimalPoint) {
  // Each through a different conversion: float literals, the float and int filters' parsing,
  // printf-style formats, round's exact fallback, filesizeformat, and JSON context numbers.
  const struct {
    std::string_view source;
    std::string_view want;
  } cases[] = {
      {"{{{ 1.25 }}} {{{ 0.1 + 0.2 }}} {{{ 1e400 }}}", "1.25 0.30000000000000004 inf"},
      {"{{{ '1.5'|float }}} {{{ '-2.25e2'|float }}} {{{ ' .5 '|float }}}", "1.5 -225.0 0.5"},
      {"{{{ '1e999'|float }}} {{{ '1e-999'|float }}}", "inf 0.0"},
      {"{{{ '%.2f'|format(1.5) }}} {{{ '%e'|format(1234.5) }}} {{{ '%g'|format(0.5) }}}",
       "1.50 1.234500e+03 0.5"},
      {"{{{ '%5.1f|%-7.3e|%+G'|format(2.25, 0.5, 1e-5) }}}", "  2.2|5.000e-01|+1E-05"},
      {"{{{ 2.675|round(2) }}} {{{ 1234.5678|round(-2) }}} {{{ -1250.0|round(-2) }}}",
       "2.67 1200.0 -1200.0"},
      {"{{{ 999|filesizeformat }}} {{{ 123456|filesizeformat }}} {{{ 2048|filesizeformat(true) }}}",
       "999 Bytes 123.5 kB 2.0 KiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(c.source), c.want) << c.source;

  const auto context = korvel::json::parse(R"({"x": 2.5, "y": -1.5e-3, "big": 1.5e5})");
  ASSERT_TRUE(context.has_value());
  EXPECT_EQ(render("{{{ x }}} {{{ y }}} {{{ big }}}", context->as_object()),
            "2.5 -0.0015 150000.0");
}

TEST(FloatText, OutOfRangeGivesInfinityOrZeroWithTheSign) {
  const struct {
    std::string_view digits;
    double value;
    bool out_of_range;
  } cases[] = {
      {"1.5", 1.5, false},       {"-0.0", -0.0, false},           {".5", 0.5, false},
      {"1e308", 1e308, false},   {"4.9e-324", 4.9e-324, false},  // the smallest denormal is a value
      {"1e309", HUGE_VAL, true}, {"-123.4e400", -HUGE_VAL, true}, {"0.0001e-400", 0.0, true},
      {"-1e-400", -0.0, true},   {"0e999", 0.0, false},
  };
  for (const auto& c : cases) {
    const auto parsed = korvel::text::parse_float(c.digits);
    EXPECT_EQ(parsed.value, c.value) << c.digits;
    EXPECT_EQ(std::signbit(parsed.value), std::signbit(c.value)) << c.digits;
    EXPECT_EQ(parsed.out_of_range, c.out_of_range) << c.digits;
  }
}

}  // namespace
