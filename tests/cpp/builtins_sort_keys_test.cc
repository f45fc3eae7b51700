// builtins_sort_keys_test — sort, dictsort, groupby, min, max and unique compare case-insensitive
// string keys without lower-cased copies, and read sequences in place; the outcome must stay
// Python's lower()-then-compare order. The cases sit on the boundaries of that shortcut: the
// punctuation between the capitals and the small letters ([ _ `), non-ASCII keys beside ASCII
// ones, JSON-borrowed and engine-built sequences, and unique past its short list of keys.
// Expected text is Jinja2 3.1's.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "korvel/engine/environment.hpp"
#include "korvel/engine/error.hpp"
#include "korvel/json/reader.hpp"

namespace korvel::engine {
namespace {

constexpr std::string_view kContext =
    R"({"w": ["b_", "B[", "ba", "Ba", "A`", "a", "Ä", "äb", "Z", "aB", "Ab"],)"
    R"( "u": ["X1", "X2", "X3", "X4", "X5", "X6", "X7", "X8", "X9", "X10", "X11", "X12", "X13",)"
    R"( "X14", "X15", "X16", "X17", "X18", "x3", "X17", "x18", "X1", "y"],)"
    R"( "m": {"b": 1, "A": 2, "a_": 3, "A[": 4, "é": 5, "Ab": 6},)"
    R"( "rows": [{"k": "Web", "n": 1}, {"k": "db", "n": 2}, {"k": "web", "n": 3},)"
    R"( {"k": "WEB_", "n": 4}, {"k": "Db", "n": 5}, {"k": "web[", "n": 6}]})";

Result<std::string> render(std::string_view source, std::string_view context = kContext) {
  Environment env;
  auto parsed = json::parse(context);
  EXPECT_TRUE(parsed && parsed->is_object());
  return env.render_named_str("t", source, parsed->as_object());
}

struct Case {
  std::string_view source, expected;
};

TEST(BuiltinsSortKeysTest, CaseInsensitiveOrderIsLowerCaseOrder) {
  static constexpr Case kCases[] = {
      {"{{ w|sort|join(',') }}", "a,A`,aB,Ab,B[,b_,ba,Ba,Z,Ä,äb"},
      {"{{ (w + [])|sort|join(',') }}", "a,A`,aB,Ab,B[,b_,ba,Ba,Z,Ä,äb"},
      {"{{ ['b_', 'B[', 'ba', 'Ba', 'A`', 'a', 'Ä', 'äb', 'Z', 'aB', 'Ab']|sort|join(',') }}",
       "a,A`,aB,Ab,B[,b_,ba,Ba,Z,Ä,äb"},
      {"{{ w|sort(reverse=true)|join(',') }}", "äb,Ä,Z,ba,Ba,b_,B[,aB,Ab,A`,a"},
      {"{{ w|sort(case_sensitive=true)|join(',') }}", "A`,Ab,B[,Ba,Z,a,aB,b_,ba,Ä,äb"},
      {"{{ rows|sort(attribute='k')|map(attribute='n')|join('') }}", "251364"},
      {"{% for k, v in m|dictsort %}{{ k }}={{ v }};{% endfor %}", "A=2;A[=4;a_=3;Ab=6;b=1;é=5;"},
      {"{% for k, v in m|dictsort(reverse=true) %}{{ k }}={{ v }};{% endfor %}",
       "é=5;b=1;Ab=6;a_=3;A[=4;A=2;"},
      {"{% for g, l in rows|groupby('k') %}{{ g }}:{{ l|map(attribute='n')|join('') }};"
       "{% endfor %}",
       "db:25;Web:13;web[:6;WEB_:4;"},
      {"{% for g, l in rows|groupby('k', case_sensitive=true) %}{{ g }}:"
       "{{ l|map(attribute='n')|join('') }};{% endfor %}",
       "Db:5;WEB_:4;Web:1;db:2;web:3;web[:6;"},
      {"{{ w|max }} {{ w|min }} {{ ['b', 'A', 'a', 'B']|max }} {{ ['b', 'A', 'a', 'B']|min }}",
       "äb a b A"},
      {"{{ u|unique|join(',') }}",
       "X1,X2,X3,X4,X5,X6,X7,X8,X9,X10,X11,X12,X13,X14,X15,X16,X17,X18,y"},
      {"{{ u|unique(case_sensitive=true)|join(',') }}",
       "X1,X2,X3,X4,X5,X6,X7,X8,X9,X10,X11,X12,X13,X14,X15,X16,X17,X18,x3,x18,y"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.source);
    auto out = render(c.source);
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(*out, c.expected);
  }
}

// map and select find their filter or test once per call, and only when an item needs it.
TEST(BuiltinsSortKeysTest, MapAndSelectLookUpTheirCalleeOnlyForItems) {
  auto empty = render(
      "{{ []|map('no_such_filter')|join(',') }}|{{ []|select('no_such_test')|"
      "join(',') }}");
  ASSERT_TRUE(empty) << empty.error().display();
  EXPECT_EQ(*empty, "|");
  auto filter = render("{{ w|map('no_such_filter')|join(',') }}");
  ASSERT_FALSE(filter);
  EXPECT_EQ(filter.error().kind(), ErrorKind::UnknownFilter);
  auto test = render("{{ w|select('no_such_test')|join(',') }}");
  ASSERT_FALSE(test);
  EXPECT_EQ(test.error().kind(), ErrorKind::UnknownTest);
}

// Up to 16 items whose keys are all strings or all integers in each part sort by insertion;
// longer lists, and keys of mixed kinds, go through std::stable_sort. Up to 16 keys are held
// inline. Either way equal keys keep their order and a failing comparison is the same error.
TEST(BuiltinsSortKeysTest, ShortAndLongListsSortAlike) {
  constexpr std::string_view kLists =
      R"({"s16": ["b", "B", "a", "A", "c", "C", "a", "B", "b", "A", "d", "D", "c", "a", "B", "b"],)"
      R"( "s17": ["b", "B", "a", "A", "c", "C", "a", "B", "b", "A", "d", "D", "c", "a", "B", "b",)"
      R"( "A"], "r8": [{"k": "x", "n": 0, "i": 0}, {"k": "X", "n": 1, "i": 1},)"
      R"( {"k": "x", "n": 2, "i": 2}, {"k": "X", "n": 0, "i": 3}, {"k": "x", "n": 1, "i": 4},)"
      R"( {"k": "X", "n": 2, "i": 5}, {"k": "x", "n": 0, "i": 6}, {"k": "X", "n": 1, "i": 7}],)"
      R"( "r9": [{"k": "x", "n": 0, "i": 0}, {"k": "X", "n": 1, "i": 1}, {"k": "x", "n": 2, "i": 2},)"
      R"( {"k": "X", "n": 0, "i": 3}, {"k": "x", "n": 1, "i": 4}, {"k": "X", "n": 2, "i": 5},)"
      R"( {"k": "x", "n": 0, "i": 6}, {"k": "X", "n": 1, "i": 7}, {"k": "x", "n": 2, "i": 8}]})";
  static constexpr Case kCases[] = {
      {"{{ s16|sort|join('') }}", "aAaAabBBbBbcCcdD"},
      {"{{ s16|sort(reverse=true)|join('') }}", "dDcCcbBBbBbaAaAa"},
      {"{{ s17|sort|join('') }}", "aAaAaAbBBbBbcCcdD"},
      {"{{ s17|sort(reverse=true)|join('') }}", "dDcCcbBBbBbaAaAaA"},
      {"{{ s17|sort(case_sensitive=true)|join('') }}", "AAABBBCDaaabbbccd"},
      {"{{ [2, 1.0, 1, 0]|sort|join(',') }}", "0,1.0,1,2"},
      // Two parts a key: 8 items fill the inline keys, 9 do not.
      {"{{ r8|sort(attribute='k,n')|map(attribute='i')|join('') }}", "03614725"},
      {"{{ r8|sort(attribute='n,k', reverse=true)|map(attribute='i')|join('') }}", "25147036"},
      {"{{ r9|sort(attribute='k,n')|map(attribute='i')|join('') }}", "036147258"},
      {"{{ r9|sort(attribute='n,k', reverse=true)|map(attribute='i')|join('') }}", "258147036"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.source);
    auto out = render(c.source, kLists);
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(*out, c.expected);
  }
  static constexpr Case kFailures[] = {
      {"{{ [1, 'a']|sort }}", "invalid operation: cannot compare string with integer (in t:1)"},
      {"{{ (s16[:15] + [1])|sort }}",
       "invalid operation: cannot compare integer with string (in t:1)"},
      {"{{ (s17 + [1])|sort }}", "invalid operation: cannot compare integer with string (in t:1)"},
      {"{{ (r8 + [{'k': 1, 'n': 0}])|sort(attribute='k,n') }}",
       "invalid operation: cannot compare integer with string (in t:1)"},
  };
  for (const Case& c : kFailures) {
    SCOPED_TRACE(c.source);
    auto out = render(c.source, kLists);
    ASSERT_FALSE(out) << *out;
    EXPECT_EQ(out.error().display(), c.expected);
  }
}

}  // namespace
}  // namespace korvel::engine
