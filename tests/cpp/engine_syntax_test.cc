// Tests of the template language as written: whitespace control and the three whitespace options,
// custom delimiters, raw blocks and comments, literals and operators. Where Jinja2 and this engine
// agree by design, the expected texts are Jinja2's own output for the same template.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "korvel/engine/environment.hpp"
#include "korvel/engine/error.hpp"

namespace {

using korvel::engine::Environment;
using korvel::engine::ErrorKind;
using korvel::engine::SyntaxConfig;
namespace json = korvel::json;

// Three switches read by make_env: trim goes to set_trim_blocks, lstrip to set_lstrip_blocks and
// keep to set_keep_trailing_newline. All three default to off, so Options{} leaves every
// whitespace option off. The case tables brace-initialise them in this order, so {true, true,
// false} means trim and lstrip on without keeping the trailing newline.
struct Options {
  bool trim = false;
  bool lstrip = false;
  bool keep = false;
};

// Renders source under the fixed name "t.txt", so every error message ends in "(in t.txt:N)". On
// failure it returns "ERR " followed by the error's display text, so one EXPECT_EQ can check a
// rendered text and an expected error alike. The context defaults to an empty object for templates
// that look nothing up.
std::string render(const Environment& env, std::string_view source,
                   const json::Object& context = {}) {
  auto r = env.render_named_str("t.txt", source, context);
  // The "ERR " prefix keeps a failure apart from any rendered output whose text happens to match
  // the error message.
  if (!r) return "ERR " + r.error().display();
  return *r;
}

// Builds a fresh environment on each call and sets all three switches explicitly, so the options
// of one table row cannot leak into the next.
Environment make_env(Options o) {
  Environment env;
  env.set_trim_blocks(o.trim);
  env.set_lstrip_blocks(o.lstrip);
  env.set_keep_trailing_newline(o.keep);
  return env;
}

// One row of the whitespace table. name is streamed when the row fails, which tells apart rows
// that share a source but differ only in options.
struct WhitespaceCase {
  const char* name;
  const char* source;
  Options options;
  const char* expected;
};

// Several rows repeat one source under different option sets, so each switch shows its effect
// alone. For example, with trim only, the line break after each block tag is dropped but the
// indentation before it stays: "a\n" + "  " + "  x\n" + "  " + "b" gives "a\n    x\n  b". With
// lstrip only, the indentation goes but the line breaks stay, giving "a\n\n  x\n\nb".
TEST(EngineSyntax, WhitespaceControlAndOptionsMatchJinja) {
  const WhitespaceCase cases[] = {
      {"block tag alone on an indented line",
       "a\n  {% if true %}\n  x\n  {% endif %}\nb",
       {true, true, false},
       "a\n  x\nb"},
      {"block tag alone on an indented line, no options",
       "a\n  {% if true %}\n  x\n  {% endif %}\nb",
       {false, false, false},
       "a\n  \n  x\n  \nb"},
      {"block tag alone, trim only",
       "a\n  {% if true %}\n  x\n  {% endif %}\nb",
       {true, false, false},
       "a\n    x\n  b"},
      {"block tag alone, lstrip only",
       "a\n  {% if true %}\n  x\n  {% endif %}\nb",
       {false, true, false},
       "a\n\n  x\n\nb"},
      {"for loop lines",
       "a\n{% for i in [1, 2] %}\n  {{ i }}\n{% endfor %}\nend",
       {true, true, false},
       "a\n  1\n  2\nend"},
      {"minus strips both sides",
       "  {%- if true -%}  \n x  \n  {%- endif %}\n  y",
       {false, false, false},
       "x\n  y"},
      {"minus on variables", "x  {{- 'v' -}}  y", {true, true, false}, "xvy"},
      {"minus on comments", "a  {#- c -#}  b", {false, false, false}, "ab"},
      {"plus keeps lstrip and trim",
       "  {%+ if true +%}\nx\n  {%+ endif +%}\ny",
       {true, true, false},
       "  \nx\n  \ny"},
      {"comment alone on a line",
       "a {# comment #}\nb\n  {# c2 #}\nc",
       {true, true, false},
       "a b\nc"},
      {"comment alone on a line, no options",
       "a {# comment #}\nb\n  {# c2 #}\nc",
       {false, false, false},
       "a \nb\n  \nc"},
      {"raw block keeps tags",
       "{% raw %}\n  {{ x }} {% y %}\n{% endraw %}\nafter",
       {true, true, false},
       "\n  {{ x }} {% y %}\nafter"},
      {"raw block with minus",
       "  {%- raw -%}  {{ x }}  {%- endraw -%}  z",
       {false, false, false},
       "{{ x }}z"},
      {"variable not left-stripped",
       "{{ 'v' }}\n  {{ 'w' }}\n\t{% if true %}tab{% endif %}",
       {true, true, false},
       "v\n  w\ntab"},
      {"variable does not trim", "{{ 'v' }}\nnext", {true, true, false}, "v\nnext"},
      {"set alone on a line", "  {% set x = 1 %}\n  {{ x }}", {true, true, false}, "  1"},
      {"macro body lines",
       "{% macro m() %}\n  inside\n{% endmacro %}\n[{{ m() }}]",
       {true, true, false},
       "[  inside\n]"},
      {"tag after text is not left-stripped",
       "a {{ 'n' }} {% if true %}\nt\n{% endif %}",
       {true, true, false},
       "a n t\n"},
      {"minus before endfor",
       "{% for i in [1, 2] -%}\n  [{{ i }}]\n{%- endfor %}",
       {false, false, false},
       "[1][2]"},
      {"multi-line comment", "x {# multi\nline #} y\nz", {true, true, false}, "x  y\nz"},
      {"crlf line breaks",
       "a\r\n{% if true %}\r\nb\r\n{% endif %}\r\nc\r\n",
       {true, true, false},
       "a\nb\nc"},
      {"lone carriage returns",
       "a\r{% if true %}\rb\r{% endif %}\rc",
       {true, true, false},
       "a\nb\nc"},
      {"one trailing line break dropped", "line\n", {false, false, false}, "line"},
      {"two trailing line breaks keep one", "line\n\n", {false, false, false}, "line\n"},
      {"trailing crlf dropped", "line\r\n", {false, false, false}, "line"},
      {"trailing line break kept", "line\n", {false, false, true}, "line\n"},
      {"trailing line breaks kept", "line\n\n", {false, false, true}, "line\n\n"},
      {"block at end of template",
       "x\n{% if true %}\ny\n{% endif %}\n",
       {true, true, false},
       "x\ny\n"},
      {"block at end, keep newline",
       "x\n{% if true %}\ny\n{% endif %}\n",
       {true, true, true},
       "x\ny\n"},
      {"lstrip at template start", "   {% if true %}x{% endif %}", {false, true, false}, "x"},
      {"lstrip after trimmed tag",
       "{% if true %}\n    {% if true %}y{% endif %}\n{% endif %}",
       {true, true, false},
       "y"},
      {"tabs are stripped", "\t\t{% if true %}\nv\n\t{% endif %}\n", {true, true, false}, "v\n"},
  };
  // Each row gets its own environment because the options change from row to row.
  for (const auto& c : cases) {
    EXPECT_EQ(render(make_env(c.options), c.source), c.expected) << c.name;
  }
}

// One expression row: a template and its exact expected output. The source itself is streamed when
// the row fails.
struct ExprCase {
  const char* source;
  const char* expected;
};

// The context gives lookups something to find: items is [1, 2, 3], and m holds a = 1 and b = ["x",
// "y"]. This lets rows check attribute access, subscripts and dotted indexes (m.b.0 is "x"). A
// missing key (m.zz) and an out-of-range index (items[5]) both print as empty, shown by the bare
// "[]" around them.
TEST(EngineSyntax, LiteralsAndOperators) {
  json::Object ctx;
  ctx["items"] = json::Array{1, 2, 3};
  json::Object m;
  m["a"] = 1;
  m["b"] = json::Array{"x", "y"};
  ctx["m"] = m;
  // The expected texts pin down Python-style arithmetic. Floor division and modulo round toward
  // minus infinity, so -7 // 2 is -4 and -7 % 3 is 2. ** groups to the right, so 2 ** 3 ** 2 is 2
  // ** 9 = 64, and -2 ** 2 gives 4. Integers past 64 bits stay exact: 9223372036854775807 + 1
  // prints as 9223372036854775808.
  const ExprCase cases[] = {
      {"{{ 1 + 2 * 3 }}", "7"},
      {"{{ (1 + 2) * 3 }}", "9"},
      {"{{ 7 // 2 }} {{ -7 // 2 }} {{ 7 % 3 }} {{ -7 % 3 }} {{ 7 % -3 }}", "3 -4 1 2 -2"},
      {"{{ 7 / 2 }} {{ 4 / 2 }}", "3.5 2.0"},
      {"{{ 2 ** 3 ** 2 }} {{ -2 ** 2 }} {{ 2 ** 10 }}", "64 4 1024"},
      {"{{ 1_000 }} {{ 0x1F }} {{ 0o17 }} {{ 0b101 }}", "1000 31 15 5"},
      {"{{ 1e3 }} {{ 1.5e-3 }} {{ 12.5 }} {{ 1_0.2_5 }}", "1000.0 0.0015 12.5 10.25"},
      {"{{ -3 }} {{ +3 }} {{ - -3 }}", "-3 3 3"},
      {"{{ 'a' ~ 1 ~ 'b' }}", "a1b"},
      {"{{ 'ab' * 3 }}{{ 2 * 'c' }}", "abababcc"},
      {"{{ 'a' + 'b' }}", "ab"},
      {"{{ [1] + [2, 3] }}", "[1, 2, 3]"},
      {"{{ \"a\\tb\" }}|{{ 'it\\'s' }}|{{ \"\\x41\\u00e9\\U0001F600\" }}|{{ \"\\101\" }}|{{ \"a\" "
       "'b' }}|{{ 'back\\\\slash' }}|{{ 'keep\\d' }}",
       "a\tb|it's|A\xC3\xA9\xF0\x9F\x98\x80|A|ab|back\\slash|keep\\d"},
      {"{{ [1, 2, 3][::-1] }} {{ 'hello'[1:3] }} {{ 'hello'[-1] }} {{ 'hello'[::2] }} {{ "
       "'h\xC3\xA9llo'[1] }}",
       "[3, 2, 1] el o hlo \xC3\xA9"},
      {"{{ [1, 2, 3, 4, 5][-2:] }} {{ [1, 2, 3, 4, 5][:-2] }} {{ [1, 2, 3, 4, 5][4:1:-1] }} {{ "
       "'abc'[10:] }}|",
       "[4, 5] [1, 2, 3] [5, 4, 3] |"},
      {"{{ 0 or 'x' }} {{ 1 and 'y' }} [{{ '' and 1 }}] [{{ '' or '' }}]", "x y [] []"},
      {"{{ 'yes' if 1 else 'no' }} {{ 'yes' if 0 else 'no' }} [{{ 'x' if 0 }}]", "yes no []"},
      {"{{ m.a }} {{ m['b'][1] }} {{ m.b.0 }} [{{ m.zz }}] [{{ items[5] }}] {{ items[-1] }}",
       "1 y x [] [] 3"},
      {"{{ (1, 2)[0] }}{{ ((1)) }}{{ [[1, 2], [3]][0][1] }}", "112"},
      {"{{ {'a': 1}['a'] }}{{ {'a': {'b': 2}}.a.b }}", "12"},
      {"{{ 1 == 1.0 }} {{ 1 != 2 }} {{ 1 < 2 < 3 }} {{ 3 > 2 > 2 }} {{ 'a' < 'b' }} {{ [1, 2] < "
       "[1, 3] }}",
       "true true true false true true"},
      {"{{ 'ab' in 'xaby' }} {{ 2 in [1, 2] }} {{ 'a' in {'a': 1} }} {{ 3 not in [1] }} {{ not 3 "
       "in [1] }}",
       "true true true true true"},
      {"{{ not 0 }} {{ not 'a' }} {{ true and false }} {{ none }} {{ None }} {{ True }}",
       "true false false none none true"},
      {"{{ 0.1 + 0.2 }} {{ 1e20 }} {{ 2.0 }} {{ 1 / 3 }}",
       "0.30000000000000004 100000000000000000000.0 2.0 0.3333333333333333"},
      {"{{ [1, 'a', none, true, 2.5] }} {{ {'k': [1]} }}",
       "[1, \"a\", none, true, 2.5] {\"k\": [1]}"},
      {"{{ 170141183460469231731687303715884105727 }}", "170141183460469231731687303715884105727"},
      {"{{ 9223372036854775807 + 1 }} {{ 2 ** 100 }}",
       "9223372036854775808 1267650600228229401496703205376"},
  };
  // One default environment serves every row, because none of these sources holds a line break for
  // the whitespace options to act on.
  const Environment env;
  for (const auto& c : cases) EXPECT_EQ(render(env, c.source, ctx), c.expected) << c.source;
}

// Integer literals of up to 18 decimal digits are read in 64 bits, longer or prefixed ones in 128
// bits with an overflow check: both ways must give the same numbers around the switch.
TEST(EngineSyntax, IntegerLiteralsAroundEighteenDigits) {
  // The rows straddle the switch. 999999999999999999 has 18 digits and is read the 64-bit way,
  // while 1000000000000000000 has 19 and is read the 128-bit way. 0xFFFFFFFFFFFFFFFFFF is 2^72 - 1
  // = 4722366482869645213695. The last literal is one more than 2^127 - 1, the top of the signed
  // 128-bit range, and must be refused as a syntax error.
  const ExprCase cases[] = {
      {"{{ 0 }} {{ 000 }} {{ 7 }} {{ 42 }} {{ 0 + 00 }}", "0 0 7 42 0"},
      {"{{ 999999999999999999 }} {{ 999999999999999999 + 1 }}",
       "999999999999999999 1000000000000000000"},
      {"{{ 123456789012345678 - 123456789012345677 }}", "1"},
      {"{{ 1000000000000000000 }} {{ 9999999999999999999 }} {{ 18446744073709551616 }}",
       "1000000000000000000 9999999999999999999 18446744073709551616"},
      {"{{ 1_000_000 }} {{ 100_000_000_000_000_000 }}", "1000000 100000000000000000"},
      {"{{ 0x10 }} {{ 0o10 }} {{ 0b10 }} {{ 0xFFFFFFFFFFFFFFFFFF }}",
       "16 8 2 4722366482869645213695"},
      {"{{ 170141183460469231731687303715884105728 }}",
       "ERR syntax error: integer literal too large (in t.txt:1)"},
  };
  // No context is passed, since none of these rows looks up a name.
  const Environment env;
  for (const auto& c : cases) EXPECT_EQ(render(env, c.source), c.expected) << c.source;
}

// An expression whose first operand (with its lookups and filters) is followed by no operator is
// parsed without going through the operator levels; each operator that may follow such an operand
// must still be seen, and `if` ends a for-loop's iterable rather than starting a conditional.
TEST(EngineSyntax, EveryOperatorMayFollowAFilteredFirstOperand) {
  // make_env({}) turns every whitespace option off.
  const Environment env = make_env({});
  // Each row puts a different operator after the same kind of filtered operand, so an operator the
  // short path failed to see would surface as a parse error or a wrong value. "-2|abs + 5" gives
  // 7: the filter applies to -2 as a whole (abs gives 2), and then 2 + 5 = 7. In the for row, "if
  // i > 1" filters the reversed items 3, 2, 1 down to 3 and 2. The set row builds a two-item
  // tuple, so its length is 2.
  const ExprCase cases[] = {
      {"{{ [1, 2]|length }}", "2"},
      {"{{ [1, 2]|length + 1 }}", "3"},
      {"{{ [1, 2]|length - 1 }}", "1"},
      {"{{ [1, 2]|length * 3 }}", "6"},
      {"{{ [1, 2]|length / 4 }}", "0.5"},
      {"{{ [1, 2, 3]|length // 2 }}", "1"},
      {"{{ [1, 2, 3]|length % 2 }}", "1"},
      {"{{ [1, 2]|length ** 3 }}", "8"},
      {"{{ [1, 2]|length ~ 'x' }}", "2x"},
      {"{{ [1, 2]|length == 2 }}", "true"},
      {"{{ [1, 2]|length != 2 }}", "false"},
      {"{{ [1, 2]|length < 2 }}", "false"},
      {"{{ [1, 2]|length <= 2 }}", "true"},
      {"{{ [1, 2]|length > 2 }}", "false"},
      {"{{ [1, 2]|length >= 2 }}", "true"},
      {"{{ [1, 2]|length in [2] }}", "true"},
      {"{{ [1, 2]|length not in [2] }}", "false"},
      {"{{ [1, 2]|length and 'y' }}", "y"},
      {"{{ [0][0]|abs or 'z' }}", "z"},
      {"{{ 'a'|upper if 0 else 'b' }}", "b"},
      {"{{ 2|abs is even }}", "true"},
      {"{{ not [1]|length == 0 }}", "true"},
      {"{{ -2|abs + 5 }}", "7"},
      {"{% for i in [1, 2, 3]|reverse if i > 1 %}{{ i }}{% endfor %}", "32"},
      {"{% set t = [1]|first, 2 %}{{ t|length }}", "2"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(env, c.source), c.expected) << c.source;
}

// An operator's right operand is parsed like a whole expression's first one: a bare or filtered
// operand ends it without the operator levels, a tighter operator after it still binds to it, and
// at the levels from `or` to `not` it may start with `not`.
TEST(EngineSyntax, RightOperandsAtEveryLevel) {
  // make_env({}) gives an environment with all whitespace options off.
  const Environment env = make_env({});
  // Worked groupings from the expected texts. 1 - 1 - 1 is -1, so minus groups to the left. 7 //
  // [2]|first % 2 is (7 // 2) % 2 = 1. ~ binds tighter than + here, so 'a' ~ 1 + 2 ~ 'b' is 'a1' +
  // '2b' = "a12b", while * binds tighter than ~, so 'x' ~ [1, 2]|length * 2 is "x4". not 1 + 1 ==
  // 3 is not (2 == 3), which is true. 0 or 1 and 0 is 0 or (1 and 0), which is 0.
  const ExprCase cases[] = {
      {"{{ 1 - 1 - 1 }} {{ 1 + 2 * 3 - 4 }} {{ 2 * 3 ** 2 }} {{ 1 - -2 }}", "-1 3 18 3"},
      {"{{ 1 + [2]|first * 2 }} {{ 2 ** [3]|first }} {{ 7 // [2]|first % 2 }}", "5 8 1"},
      {"{{ 'a' ~ 1 + 2 ~ 'b' }} {{ 1 ~ 2|abs ~ 3 }} {{ 'x' ~ [1, 2]|length * 2 }}", "a12b 123 x4"},
      {"{{ 1 < 1 + 1 }} {{ 1 == 2 - 1 == 1 }} {{ 3 > 2|abs }} {{ 'a' in 'b' ~ 'a' }}",
       "true true true true"},
      {"{{ 2 not in [1] + [3] }} {{ 1 < 2 not in [true] }}", "true true"},
      {"{{ 0 or not 0 }} {{ 1 and not 1 }} {{ not not 1 }} {{ not 1 + 1 == 3 }}",
       "true false true true"},
      {"{{ 0 or 1 and 0 }} {{ 0 or 1 == 1 }} {{ 1 and 2 in [2] }} {{ 0 or [0]|first or 'z' }}",
       "0 true true z"},
      {"{{ 'a' if 1 + 1 == 2 else 'b' }} {{ 'a' if not 1 else 'b' }} {{ 'a' if 0 or 1 }}", "a b a"},
      {"{{ 'a' if 0 else 'b' if 0 else 'c' }} {{ 'a' if 0 else not 1 }} {{ 0 if 0 else 2 * 3 }}",
       "c false 6"},
      {"{{ 'a' if 0 else [2]|first + 1 }} {{ 1 if 0 else 2 is even }}", "3 true"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(env, c.source), c.expected) << c.source;
}

// Only the variable markers are replaced, with triple braces. "{{ name }}" therefore no longer
// opens a tag and passes through as text, while block and comment tags keep their default markers.
// In "{{{{'a': 1}['a']}}}" the fourth brace opens a dict literal. In "{{{ '}}}' }}}" an end marker
// inside a string literal does not close the tag.
TEST(EngineSyntax, CustomVariableDelimiters) {
  Environment env;
  SyntaxConfig syntax;
  syntax.variable_start = "{{{";
  syntax.variable_end = "}}}";
  // ASSERT stops the test if the syntax is refused, so no row is rendered with the default
  // markers.
  ASSERT_TRUE(env.set_syntax(syntax));
  env.set_trim_blocks(true);
  env.set_lstrip_blocks(true);
  json::Object ctx;
  ctx["name"] = "Ada";
  const ExprCase cases[] = {
      {"{{ name }} {{{ name }}}", "{{ name }} Ada"},
      {"{{{ {'a': 1}['a'] }}}", "1"},
      {"{{{{'a': 1}['a']}}}", "1"},
      {"{{{- ' x ' -}}}", " x "},
      {"a {{{- name }}}", "aAda"},
      {"{% if true %}{{{ name }}}{% endif %}{# c #}", "Ada"},
      {"{{{ '}}}' }}}", "}}}"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(env, c.source, ctx), c.expected) << c.source;
}

// A set of start markers is accepted only when none of them is empty and no two are equal. Rows
// two to four and six break one of those rules: an empty variable start, the variable start equal
// to the block start, the variable start equal to the comment start, and an empty block start.
// Every refusal must carry the kind InvalidDelimiter and the fixed message.
TEST(EngineSyntax, StartMarkersMustBeDistinctAndNonEmpty) {
  struct Case {
    const char* var_start;
    const char* block_start;
    const char* comment_start;
    bool ok;
  };
  const Case cases[] = {
      {"{{{", "{%", "{#", true}, {"", "{%", "{#", false},  {"{%", "{%", "{#", false},
      {"{{", "{%", "{{", false}, {"<<", "<%", "<#", true}, {"{{", "", "{#", false},
  };
  for (const auto& c : cases) {
    Environment env;
    SyntaxConfig s;
    s.variable_start = c.var_start;
    s.block_start = c.block_start;
    s.comment_start = c.comment_start;
    auto r = env.set_syntax(s);
    EXPECT_EQ(r.has_value(), c.ok) << c.var_start << " " << c.block_start;
    // Only refused configurations are checked further: the error kind, its text, and that the
    // default syntax still renders.
    if (!r) {
      EXPECT_EQ(r.error().kind(), ErrorKind::InvalidDelimiter);
      EXPECT_EQ(r.error().display(), "invalid custom delimiters");
      // A refused syntax leaves the environment as it was.
      EXPECT_EQ(render(env, "{{ 1 }}"), "1");
    }
  }
}

// "<%=" begins with "<%", so at "<%= 1 + 1 %>" both the block start and the variable start match.
// The expected "2" is produced only if the longer variable marker is taken.
TEST(EngineSyntax, LongestStartMarkerWins) {
  Environment env;
  SyntaxConfig s;
  s.block_start = "<%";
  s.block_end = "%>";
  s.variable_start = "<%=";
  s.variable_end = "%>";
  s.comment_start = "<#";
  s.comment_end = "#>";
  ASSERT_TRUE(env.set_syntax(s));
  EXPECT_EQ(render(env, "<% if true %><%= 1 + 1 %><% endif %><# gone #>"), "2");
}

// The parser takes tokens from the lexer in batches and sometimes looks one token ahead (a
// keyword argument, `not in`): both must work wherever a batch ends, and a lexing failure read
// ahead of a parsing failure must not be reported in its place.
TEST(EngineSyntax, LongTagsParseWhereverTheLookAheadFalls) {
  // k runs from 0 to 149, and each step adds one more "'' ~ " of padding, so the token that needs
  // the look-ahead, and the failing token in the error rows, land at many different offsets within
  // the lexer's batches.
  const Environment env;
  for (int k = 0; k < 150; ++k) {
    std::string pad;
    for (int i = 0; i < k; ++i) pad += "'' ~ ";
    // dict(a=1) needs one token of look-ahead past a to see "=" and read it as a keyword argument.
    // The padding concatenates empty strings onto the dict, so length still counts one key.
    EXPECT_EQ(render(env, "{{ " + pad + "dict(a=1)|length }}"), "1") << k;
    // "not in" needs the token after not to be seen before not can be read as part of a membership
    // test rather than a negation.
    EXPECT_EQ(render(env, "{{ " + pad + "(3 not in [1]) }}"), "true") << k;
    EXPECT_EQ(render(env, "{{ " + pad + "'x\nwhere' ~ 1 }}\n{{ " + pad + "'y' + }}"),
              "ERR syntax error: unexpected end of print statement (in t.txt:3)")
        << k;
    EXPECT_EQ(render(env, "{{ 1 1 " + pad + "'unterminated }}"),
              "ERR syntax error: expected end of print statement, got number (in t.txt:1)")
        << k;
    EXPECT_EQ(render(env, "{{ " + pad + "\n'unterminated }}"),
              "ERR syntax error: unexpected end of string (in t.txt:2)")
        << k;
  }
}

// The lexer counts the line breaks of an end marker once per syntax rather than rescanning each
// tag's marker: a marker that holds one must still move the line of everything after it.
TEST(EngineSyntax, EndMarkersHoldingALineBreakCountIt) {
  // Both end markers span two lines: "}\n}" closes variables and "%\n}" closes blocks. Start
  // markers and the comment markers keep their defaults.
  Environment env;
  SyntaxConfig s;
  s.variable_end = "}\n}";
  s.block_end = "%\n}";
  ASSERT_TRUE(env.set_syntax(s));
  // Each tag's closing marker moves the line count by one. "{{ 2 -}\n}  b" shows that the minus
  // still strips the whitespace after a two-line marker.
  EXPECT_EQ(render(env, "{{ 1 }\n}|{% if 1 %\n}a{% endif %\n}|{{ 2 -}\n}  b"), "1|a|2b");
  EXPECT_EQ(render(env, "{{ 1 }\n}\n{{ x + }\n}"),
            "ERR syntax error: unexpected end of print statement (in t.txt:3)");
  EXPECT_EQ(render(env, "{% if 1 %\n}a{% endif %\n}\n{{ 2 }\n}{{ y }}"),
            "ERR syntax error: unexpected '}' (in t.txt:5)");
}

// The 100000 'x' bytes make a long run of text after the stray marker-like bytes. Output must
// equal input byte for byte.
TEST(EngineSyntax, StaticTextIsCopiedUnchanged) {
  // Bytes that are not tags, including invalid UTF-8 and lone braces, pass through as they are.
  const std::string text = std::string("plain { } %} #} \xFF\xFE ") + std::string(100000, 'x');
  // A default Environment: all whitespace options are off and the default delimiters apply.
  EXPECT_EQ(render(Environment(), text), text);
}

}  // namespace
