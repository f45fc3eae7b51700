// Tests for korvel::json::parse: accepted documents, number forms, error texts and positions, and
// the nesting limit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>

#include "korvel/json/reader.hpp"
#include "korvel/json/writer.hpp"

namespace korvel::json {
// Failures show values as JSON text.
void PrintTo(const Value& value, std::ostream* out) { *out << write(value); }
}  // namespace korvel::json

namespace {

using korvel::json::Array;
using korvel::json::Object;
using korvel::json::parse;
using korvel::json::Value;

// The member's value, or a text no test expects when the key is absent.
Value member(const Object& object, std::string_view key) {
  // get yields a pointer that is null for an absent key; only a found member is copied into the
  // returned Value.
  const Value* v = object.get(key);
  return v ? *v : Value("<absent>");
}

// Folds a parse into one comparable string: "<accepted>" on success, otherwise the error's whole
// message, which is the description followed by " at line L column C", as ErrorCarriesItsParts
// takes apart.
std::string error_of(const std::string& text) {
  const auto result = parse(text);
  // The success case returns here, so result.error() is only read on a failed parse.
  if (result) return "<accepted>";
  return result.error().message();
}

// One document that must parse, and the Value it must equal; nested arrays and objects in expected
// are built with the same initializer lists the reader's result is compared against.
struct AcceptCase {
  std::string text;
  Value expected;
};

// Whitespace is space, tab, carriage return and line feed, accepted before and after the one
// value; a second value after it is refused (see the trailing-characters cases).
TEST(JsonReader, AcceptsOneDocumentWithSurroundingWhitespace) {
  // Cover each literal, the empty string, empty and nested containers, every escape form and raw
  // multi-byte UTF-8, including a DEL byte, which is not a control character here.
  const AcceptCase cases[] = {
      {"null", Value(nullptr)},
      {" \t\r\ntrue\n\n", Value(true)},
      {"false", Value(false)},
      {"\"\"", Value("")},
      {"[]", Value(Array{})},
      {"{}", Value(Object{})},
      {"[ 1 , [ ] , { } , \"x\" ]", Value(Array{1, Array{}, Object{}, "x"})},
      {"{\"a\" : {\"b\" : [null, false]}}",
       Value(Object{{"a", Object{{"b", Array{nullptr, false}}}}})},
      // Escapes, including a surrogate pair and the solidus.
      {R"("\"\\\/\b\f\n\r\t\u0041\u00e9\u20AC\ud83d\ude00")",
       Value("\"\\/\b\f\n\r\tA\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80")},
      {R"("\u0000")", Value(std::string(1, '\0'))},
      // Raw UTF-8 passes through.
      {"\"\xC3\xA9\xF0\x9F\x98\x80\"", Value("\xC3\xA9\xF0\x9F\x98\x80")},
      {"\"\x7F\"", Value("\x7F")},
  };
  // The streamed failure text calls result.error(), which is only evaluated when the assertion
  // fails, that is, when there is an error to read.
  for (const auto& c : cases) {
    const auto result = parse(c.text);
    ASSERT_TRUE(result) << c.text << ": " << result.error().message();
    EXPECT_EQ(*result, c.expected) << c.text;
  }
}

// The second "b" replaces the value 1 with {"c":3}, so five members in the text leave four keys.
// Byte order puts "Z" (0x5A) before "a" and "b", and "é", whose first byte is 0xC3, after every
// ASCII key.
TEST(JsonReader, RepeatedKeyKeepsItsLastValueAndKeysAreInByteOrder) {
  const auto result = parse(R"({"b":1,"a":2,"b":{"c":3},"\u00e9":4,"Z":5})");
  ASSERT_TRUE(result);
  const Object& object = result->as_object();
  ASSERT_EQ(object.size(), 4u);
  EXPECT_EQ(member(object, "b"), Value(Object{{"c", 3}}));
  std::string order;
  for (const auto& [key, value] : object) order += key + ",";
  EXPECT_EQ(order, "Z,a,b,\xC3\xA9,");
}

struct NumberCase {
  std::string text;
  Value expected;
};

// Integer text with no fraction or exponent becomes int64 when it fits, else uint64 when it fits,
// else a double; -0 is the integer 0, not a negative double.
TEST(JsonReader, NumbersBecomeSignedThenUnsignedThenDouble) {
  // 2^70 is 1180591620717411303424, the integer text of the last out-of-range case, and is exact
  // as a double.
  const double two_to_70 = std::ldexp(1.0, 70);
  const NumberCase cases[] = {
      {"0", Value(std::int64_t{0})},
      {"-0", Value(std::int64_t{0})},
      {"42", Value(std::int64_t{42})},
      {"9223372036854775807", Value(std::numeric_limits<std::int64_t>::max())},
      {"-9223372036854775808", Value(std::numeric_limits<std::int64_t>::min())},
      {"9223372036854775808", Value(std::uint64_t{9223372036854775808u})},
      {"18446744073709551615", Value(std::numeric_limits<std::uint64_t>::max())},
      // Outside both 64-bit ranges: a double.
      {"18446744073709551616", Value(18446744073709551616.0)},
      {"-9223372036854775809", Value(-9223372036854775809.0)},
      {"1180591620717411303424", Value(two_to_70)},
      // A fraction or an exponent always gives a double.
      {"1.0", Value(1.0)},
      {"1e2", Value(100.0)},
      {"1E+2", Value(100.0)},
      {"-1.5e-3", Value(-0.0015)},
      {"0.1", Value(0.1)},
      {"1.7976931348623157e308", Value(1.7976931348623157e308)},
      {"5e-324", Value(5e-324)},
      // Underflow is zero, not an error; exponents far beyond any double are no trouble.
      {"1e-400", Value(0.0)},
      {"0.00001e-320", Value(0.0)},
      {"123e-330", Value(0.0)},
      {"1e-999999999999999999999", Value(0.0)},
      {"0e999999999999999999999", Value(0.0)},
      {"0.0001e310", Value(1e306)},
  };
  // Kind is compared on its own before the values, so each case pins the representation (signed,
  // unsigned or double) as well as the number.
  for (const auto& c : cases) {
    const auto result = parse(c.text);
    ASSERT_TRUE(result) << c.text << ": " << result.error().message();
    EXPECT_EQ(result->kind(), c.expected.kind()) << c.text;
    EXPECT_EQ(*result, c.expected) << c.text;
  }
  // -1e-400 underflows to a zero that keeps its sign; EXPECT_EQ cannot see the sign since -0.0
  // equals 0.0, hence the separate signbit check.
  const auto negative_underflow = parse("-1e-400");
  ASSERT_TRUE(negative_underflow && negative_underflow->is_double());
  EXPECT_TRUE(std::signbit(negative_underflow->as_double()));
}

struct ErrorCase {
  std::string text;
  std::string message;
};

TEST(JsonReader, ErrorsNameTheFailingCharacter) {
  const ErrorCase cases[] = {
      // Nothing, or nothing but whitespace.
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      // Unfinished containers.
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      // Separators.
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1}", "expected `,` or `]` at line 1 column 3"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[,1]", "expected value at line 1 column 2"},
      // Values.
      {"x", "expected value at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"NaN", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[1,\n  x]", "expected value at line 2 column 3"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul1", "expected ident at line 1 column 4"},
      // Anything after the document.
      {"1 2", "trailing characters at line 1 column 3"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"[]]", "trailing characters at line 1 column 3"},
      {"\"\xC3\xA9\" x", "trailing characters at line 1 column 5"},  // columns count characters
      // Numbers.
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"1000e306", "number out of range at line 1 column 8"},
      {"1e999999999999999999999", "number out of range at line 1 column 23"},
      {"[-1.5e999]", "number out of range at line 1 column 9"},
      {std::string(400, '9'), "number out of range at line 1 column 400"},
      // Strings.
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\", "EOF while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},  // encoded surrogate
      {"\"\xC3\"", "invalid unicode code point at line 1 column 2"},          // truncated sequence
      // Unpaired surrogate escapes.
      {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800\\uD800\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uDC00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
  };
  // EXPECT rather than ASSERT, so every mismatching case is reported in one run.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
}

TEST(JsonReader, ErrorCarriesItsParts) {
  const auto result = parse("[\n  1,\n  ?]");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().description, "expected value");
  EXPECT_EQ(result.error().line, 3u);
  EXPECT_EQ(result.error().column, 3u);
}

// depth opening brackets then as many closing ones: 127 gives 254 characters and the innermost
// value is an empty array.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Each level adds {"a": (five characters), then the value 1 and the closing braces; depth 2 gives
// {"a":{"a":1}}.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t k = 0; k < depth; ++k) text += "{\"a\":";
  text += "1";
  text += std::string(depth, '}');
  return text;
}

// 127 nested containers are the most accepted; the 128th opening bracket or brace is refused where
// it stands.
TEST(JsonReader, AcceptsExactly127NestedLevels) {
  EXPECT_TRUE(parse(nested_arrays(127)));
  EXPECT_TRUE(parse(nested_objects(127)));
  // The limit is on depth, not on the number of containers.
  EXPECT_TRUE(parse("[" + nested_arrays(126) + "," + nested_arrays(126) + "]"));

  // The error comes at the 128th '[' (column 128) before any ']' is read, so the same message
  // follows for an unclosed run of 128.
  EXPECT_EQ(error_of(nested_arrays(128)), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(error_of(std::string(128, '[')), "recursion limit exceeded at line 1 column 128");
  // The 128th "{" is character 5 * 127 + 1.
  EXPECT_EQ(error_of(nested_objects(128)), "recursion limit exceeded at line 1 column 636");
  // Far deeper input is refused just the same, without exhausting the stack.
  EXPECT_EQ(error_of(std::string(1'000'000, '[')), "recursion limit exceeded at line 1 column 128");

  // The 127 levels read back as 127 nested arrays.
  auto deep = parse(nested_arrays(127));
  ASSERT_TRUE(deep);
  std::size_t depth = 0;
  // Follows the first element down; the innermost array is counted and then ends the walk before
  // front() is called on it empty.
  for (const Value* v = &*deep; v->is_array(); v = &v->as_array().front()) {
    ++depth;
    if (v->as_array().empty()) break;
  }
  EXPECT_EQ(depth, 127u);
}

}  // namespace
