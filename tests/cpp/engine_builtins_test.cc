// engine_builtins_test — the built-in filters, tests and functions, rendered through templates.
// Tables of template → output: Jinja2 3.1's own output wherever the two engines agree, and this
// engine's output where they differ by design (true/false and none, the listing form of
// sequences and maps, sequences where Jinja2 returns generators, and the filters and tests Jinja2
// lacks: bool, lines, split, safe, startingwith, endingwith). Then the error each misuse
// reports, and the HTML-aware paths of escape, join, replace and format.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "korvel/engine/environment.hpp"
#include "korvel/engine/environment_data.hpp"
#include "korvel/engine/error.hpp"
#include "korvel/engine/output.hpp"
#include "korvel/engine/state.hpp"
#include "korvel/json/reader.hpp"

namespace korvel::engine {
namespace {

// One render check: the template source, its optional JSON context and the exact expected output;
// string_view fields let the tables below be static constexpr.
struct Case {
  std::string_view source;
  std::string_view context;  // JSON object text; empty for none
  std::string_view expected;
};

// Three users for the attribute filters: ages 31, 25 and 31 give a tie, and cities "NY", "ny" and
// "LA" give two that differ only by case, for sort, unique and groupby to split or fold.
constexpr std::string_view kUsers =
    R"({"users": [{"name": "Ann", "age": 31, "city": "NY"}, {"name": "bob", "age": 25, "city": "ny"},)"
    R"( {"name": "Cy", "age": 31, "city": "LA"}]})";

// Renders source as a template named "t", the name that error locations quote as "(in t:1)", with
// the context parsed into an object first.
Result<std::string> render(const Environment& env, std::string_view source,
                           std::string_view context) {
  json::Object ctx;
  if (!context.empty()) {
    auto parsed = json::parse(context);
    // A context that is not a JSON object fails the test here, but rendering goes on with an empty
    // object, so the broken entry also shows what it renders.
    EXPECT_TRUE(parsed && parsed->is_object()) << context;
    if (parsed && parsed->is_object()) ctx = parsed->as_object();
  }
  return env.render_named_str("t", source, ctx);
}

// Runs every case against the given environment; a render error is reported with its display text
// and the loop continues, so one bad case does not hide later ones.
void expect_renders(const Environment& env, std::span<const Case> cases) {
  for (const Case& c : cases) {
    // Attaches the template source to every failure raised while this case runs.
    SCOPED_TRACE(c.source);
    auto out = render(env, c.source, c.context);
    if (!out) {
      ADD_FAILURE() << out.error().display();
      continue;
    }
    EXPECT_EQ(*out, c.expected);
  }
}

// capitalize, title, lower, upper, trim, wordcount, replace, format, indent, urlencode,
// escape, string, split, lines.
TEST(EngineBuiltinsTest, TextFilters) {
  // Worked entries: "%*d|%-*d|" takes widths from the arguments, so width 4 pads 1 to "   1" and
  // width 3 left-aligns 2 as "2  "; replace("", "-") on "ab" inserts at all three positions,
  // "-a-b-"; "%(b)05.1f" with 2.25 gives "002.2", rounded to one place and zero-padded to five;
  // "%i" truncates 99.9 to 99; upper turns "straße" into "STRASSE", one letter growing to two, and
  // lower picks the final sigma at each word's end.
  static constexpr Case kCases[] = {
      {R"({{ "hELLO wORLD"|capitalize }})", "", "Hello world"},
      {R"({{ "ǆemal"|capitalize }})", "", "ǅemal"},
      {R"({{ "hello-wORLD (it)s [x]<y>"|title }})", "", "Hello-World (It)s [X]<Y>"},
      {R"({{ "ΑΣ ΣΑΣ"|lower }})", "", "ας σας"},
      {R"({{ "straße"|upper }})", "", "STRASSE"},
      {"{{ s|upper }}|{{ s|lower }}", R"({"s": "MiXeD é"})", "MIXED É|mixed é"},
      {"{{ 42|upper }}", "", "42"},
      {"{{ true|upper }}", "", "TRUE"},
      {"{{ missing|upper }}|{{ missing|lower }}|{{ missing|title }}", "", "||"},
      {"{{ \"  a b \t\n\"|trim }}|{{ \"xxaxx\"|trim(\"x\") }}|{{ \"abcba\"|trim(chars=\"ab\") }}",
       "", "a b|a|c"},
      {R"({{ "Hello, big-world! 3_a"|wordcount }})", "", "4"},
      {R"({{ "aaa"|replace("a", "b") }}|{{ "aaa"|replace("a", "b", 2) }}|{{ "ab"|replace("", "-") }})",
       "", "bbb|bba|-a-b-"},
      {R"({{ "aaa"|replace("a", "b", count=1) }}|{{ 12321|replace(2, 0) }})", "", "baa|10301"},
      {R"({{ "%s, %s!"|format("Hello", "World") }})", "", "Hello, World!"},
      {R"({{ "%(a)s=%(b)05.1f"|format(a="x", b=2.25) }})", "", "x=002.2"},
      {R"({{ "%d|%5d|%-5d|%+d|%x|%X|%#o|%05.2f|%e|%g|%c|%%|%.2s"|format(42, 7, 7, 3, 255, 255, 8, 3.14159, 12345.678, 0.0001, 65, "abc") }})",
       "", "42|    7|7    |+3|ff|FF|0o10|03.14|1.234568e+04|0.0001|A|%|ab"},
      {R"({{ "%r %s"|format("a", none) }})", "", R"("a" none)"},
      {R"({{ "%*d|%-*d|"|format(4, 1, 3, 2) }})", "", "   1|2  |"},
      {R"({{ "%i%%"|format(99.9) }})", "", "99%"},
      {"{{ \"a\nb\n\nc\"|indent }}", "", "a\n    b\n\n    c"},
      {"{{ \"a\nb\n\nc\n\"|indent(2, true) }}", "", "  a\n  b\n\n  c\n"},
      {"{{ \"a\nb\n\nc\"|indent(width=\"> \", first=true, blank=true) }}", "", "> a\n> b\n> \n> c"},
      {"{{ \"a\r\nb\"|indent(1) }}", "", "a\n b"},
      {R"({{ "a b/c?d=é&x"|urlencode }})", "", "a%20b/c%3Fd%3D%C3%A9%26x"},
      {R"({{ {"a": "x y", "b": 1, "c&": "/"}|urlencode }})", "", "a=x+y&b=1&c%26=%2F"},
      {R"({{ [["k", "v 1"], ["k2", "ü"]]|urlencode }})", "", "k=v+1&k2=%C3%BC"},
      {"{{ 12|urlencode }}|{{ missing|urlencode }}", "", "12|"},
      {R"({{ "<a href='x'>&\"</a>"|escape }}|{{ "<b>"|e }})", "",
       "&lt;a href=&#39;x&#39;&gt;&amp;&#34;&lt;/a&gt;|&lt;b&gt;"},
      {R"({{ "<b>"|safe|escape }})", "", "<b>"},
      {R"({{ 5|string ~ "x" }}|{{ missing|string }}|{{ [1, "a"]|string }})", "", R"(5x||[1, "a"])"},
      {R"({{ "a b  c "|split|join(",") }}|{{ "a,b,,c"|split(",")|join("|") }}|{{ "a,b,c"|split(",", 1)|join("|") }})",
       "", "a,b,c|a|b||c|a|b,c"},
      {R"({{ " a  b c"|split(maxsplit=1)|join("|") }})", "", "a|b c"},
      {"{{ \"l1\nl2\r\nl3\rl4\n\"|lines|join(\"|\") }}|{{ \"\"|lines|length }}", "",
       "l1|l2|l3|l4|0"},
  };
  // A default Environment sets no auto-escaping, so only the escape filter turns "<" and "&" into
  // entities here.
  expect_renders(Environment(), kCases);
}

// join, first, last, length, sort, max, min, sum, unique, reverse, list, batch, slice,
// select/reject(attr), map, dictsort, items, groupby, default, attr.
TEST(EngineBuiltinsTest, SequenceFilters) {
  // Worked entries: sort(attribute="age,name") orders by age, then name: bob at 25, then Ann and
  // Cy at 31, "bob,Ann,Cy"; reversed by age alone it gives "Ann,Cy,bob", equal ages keeping their
  // input order; unique treats 1, true and 1.0 as one value and keeps "1" apart, "1,1"; the ages
  // sum to 31 + 25 + 31 = 87; slice(3) splits five items into 2, 2 and 1, and a fill value pads
  // the last to "50".
  static constexpr Case kCases[] = {
      {R"({{ [1, 2, 3]|join }}|{{ [1, 2, 3]|join("|") }}|{{ users|join(", ", attribute="name") }})",
       kUsers, "123|1|2|3|Ann, bob, Cy"},
      {R"({{ [1, none, true, 2.5]|join(",") }})", "", "1,none,true,2.5"},
      {R"({{ {"b": 1, "a": 2}|join(",") }}|{{ "abc"|join("-") }}|{{ missing|join(",") }})", "",
       "b,a|a-b-c|"},
      {R"({{ [1, 2, 3]|first }}|{{ [1, 2, 3]|last }}|{{ "héllo"|first }}|{{ "héllo"|last }})", "",
       "1|3|h|o"},
      {R"({{ []|first }}|{{ []|last }}|{{ missing|first }}|{{ {"k": 1, "j": 2}|first }})", "",
       "|||k"},
      {R"({{ [1, 2, 3]|length }}|{{ "héllo"|length }}|{{ {"a": 1}|count }}|{{ missing|length }})",
       "", "3|5|1|0"},
      {"{{ [3, 1, 2]|sort|join }}|{{ [3, 1, 2]|sort(reverse=true)|join }}", "", "123|321"},
      {R"({{ ["b", "A", "a", "B"]|sort|join }}|{{ ["b", "A", "a", "B"]|sort(case_sensitive=true)|join }})",
       "", "AabB|ABab"},
      {R"({{ users|sort(attribute="age,name")|map(attribute="name")|join(",") }})", kUsers,
       "bob,Ann,Cy"},
      {R"({{ users|sort(attribute="age", reverse=true)|map(attribute="name")|join(",") }})", kUsers,
       "Ann,Cy,bob"},
      {R"({{ [[2, "b"], [1, "z"], [2, "a"]]|sort(attribute="0")|map("last")|join }})", "", "zba"},
      {R"({{ [3, 1, 2]|max }}|{{ [3, 1, 2]|min }}|{{ ["a", "B"]|max }}|{{ ["a", "B"]|max(case_sensitive=true) }})",
       "", "3|1|B|a"},
      {R"({{ users|max(attribute="age")|attr("x") }}{{ (users|max(attribute="age")).name }}|{{ (users|min(attribute="age")).name }})",
       kUsers, "Ann|bob"},
      {"{{ []|max }}|{{ missing|min }}", "", "|"},
      {R"({{ [1, 2, 3]|sum }}|{{ [1, 2.5]|sum }}|{{ users|sum(attribute="age") }}|{{ [1]|sum(start=10) }})",
       kUsers, "6|3.5|87|11"},
      {"{{ [[1], [2]]|sum(start=[])|join }}", "", "12"},
      {R"({{ ["a", "b", "A", "a"]|unique|join }}|{{ ["a", "b", "A"]|unique(case_sensitive=true)|join }})",
       "", "ab|abA"},
      {R"({{ [1, true, 1.0, "1"]|unique|join(",") }})", "", "1,1"},
      {R"({{ users|unique(attribute="city")|map(attribute="name")|join(",") }})", kUsers, "Ann,Cy"},
      {R"({{ [1, 2, 3]|reverse|join }}|{{ "abc"|reverse }}|{{ {"a": 1, "b": 2}|reverse|join }})",
       "", "321|cba|ba"},
      {R"({{ "abc"|list|join(",") }}|{{ {"a": 1, "b": 2}|list|join(",") }}|{{ missing|list|length }})",
       "", "a,b,c|a,b|0"},
      {R"({{ [1, 2, 3, 4, 5]|batch(2)|map("join")|join(",") }}|{{ [1, 2, 3, 4, 5]|batch(2, 0)|map("join")|join(",") }})",
       "", "12,34,5|12,34,50"},
      {R"({{ [1, 2, 3]|batch(0)|map("length")|join(",") }})", "", "0,3"},
      {R"({{ [1, 2, 3, 4, 5]|slice(3)|map("join")|join(",") }}|{{ [1, 2, 3, 4, 5]|slice(3, 0)|map("join")|join(",") }})",
       "", "12,34,5|12,34,50"},
      {"{{ [1, 2]|slice(-1)|length }}|{{ []|slice(2)|length }}", "", "0|2"},
      {R"({{ [1, 2, 3, 4]|select("odd")|join }}|{{ [1, 2, 3, 4]|reject("odd")|join }}|{{ [0, 1, "", "a"]|select|join }})",
       "", "13|24|1a"},
      {R"({{ [1, 5, 9]|select("gt", 3)|join }}|{{ [1, 5, 9]|select(">", 3)|join }}|{{ [3, 6, 7]|select("divisibleby", 3)|join }})",
       "", "59|59|36"},
      {R"({{ users|selectattr("city", "equalto", "NY")|map(attribute="name")|join }})", kUsers,
       "Ann"},
      {R"({{ users|rejectattr("age", "lt", 30)|map(attribute="name")|join(",") }})", kUsers,
       "Ann,Cy"},
      {R"({{ [{"a": 1}, {"a": 0}, {}]|selectattr("a")|length }}|{{ [{"a": 1}, {"a": 0}, {}]|rejectattr("a")|length }})",
       "", "1|2"},
      {R"({{ ["a", "b"]|map("upper")|join }}|{{ ["a", "b"]|map("replace", "a", "x")|join }}|{{ [1.5, 2.4]|map("round")|map("int")|join }})",
       "", "AB|xb|22"},
      {R"({{ users|map(attribute="name")|join(",") }}|{{ [{"a": 1}, {}]|map(attribute="a", default=0)|join(",") }})",
       kUsers, "Ann,bob,Cy|1,0"},
      {R"({{ 0|map("upper")|length }}|{{ none|select|length }})", "", "0|0"},
      {R"({{ {"b": 1, "A": 2, "a": 3}|dictsort|map("first")|join }}|{{ {"b": 1, "A": 2, "a": 3}|dictsort(true)|map("first")|join }})",
       "", "Aab|Aab"},
      {R"({{ {"b": 1, "A": 2, "a": 3}|dictsort(by="value", reverse=true)|map("last")|join }})", "",
       "321"},
      {R"({% for k, v in {"b": 1, "a": 2}|dictsort %}{{ k }}={{ v }};{% endfor %})", "",
       "a=2;b=1;"},
      {R"({% for k, v in {"b": 1, "a": 2}|items %}{{ k }}={{ v }};{% endfor %}{{ missing|items|length }})",
       "", "b=1;a=2;0"},
      {R"({% for city, people in users|groupby("city") %}{{ city }}:{{ people|map(attribute="name")|join(",") }};{% endfor %})",
       kUsers, "LA:Cy;NY:Ann,bob;"},
      {R"({% for g in users|groupby("city", case_sensitive=true) %}{{ g.grouper }}:{{ g.list|length }};{% endfor %})",
       kUsers, "LA:1;NY:1;ny:1;"},
      {R"({% for g in users|groupby("zip", default="none") %}{{ g.grouper }}:{{ g.list|length }}{% endfor %})",
       kUsers, "none:3"},
      // NaN keys (here one shared default) form one group; this once looped forever.
      {R"({{ "abc"|groupby(1, default=("nan"|float))|length }}|)"
       R"({{ [{"a": ("nan"|float)}, {"a": 1}, {"a": 1}]|groupby("a")|map("last")|map("length")|join(",") }})",
       "", "1|1,2"},
      {R"({% for g in [[3, "a"], [1, "b"], [3, "c"]]|groupby(0) %}{{ g.grouper }}{{ g.list|map("last")|join }};{% endfor %})",
       "", "1b;3ac;"},
      {R"({{ missing|default("x") }}|{{ none|default("x") }}|{{ ""|default("x") }}|{{ ""|default("x", true) }}|{{ 0|d("z", boolean=true) }}|{{ missing|d }})",
       "", "x|none||x|z|"},
      {R"({{ {"a": 1}|attr("a") }}|{{ "abc"|attr("x") }})", "", "|"},
      {R"({% set ns = namespace(a=5) %}{{ ns|attr("a") }})", "", "5"},
  };
  expect_renders(Environment(), kCases);
}

// abs, int, float, round, bool.
TEST(EngineBuiltinsTest, NumberFilters) {
  // Worked entries: round ties to even at an exact half, so 2.5 gives 2.0, 3.5 gives 4.0 and 1250
  // at -2 places gives 1200, while 2.675 gives 2.67 because the stored double lies just below the
  // half; full-width '１２' read in base 16 is 0x12, 18; an integer stays an integer under the
  // default method, 42, but becomes 42.0 under "ceil".
  static constexpr Case kCases[] = {
      // Any Unicode decimal digits and white space, as Python reads numbers.
      {"{{ '٣'|int }} {{ ' ١٢ '|int }} {{ '١٢.٥'|float }} {{ '１２'|int(base=16) }} {{ 'x٣'|int(7) "
       "}}",
       "", "3 12 12.5 18 7"},
      // Text that is no number gives the default, whatever part of a number it looks like.
      {"{{ ''|int(5) }} {{ ' '|int(3) }} {{ '-'|int(9) }} {{ '12abc'|int(1) }} {{ 'nan'|int(4) }}|"
       "{{ ''|float(1.5) }} {{ '.'|float(2.5) }} {{ '1.5.2'|float(1.0) }} {{ '1._5'|float(7) }} "
       "{{ '1e1_0'|float }} {{ '-.5'|float }}",
       "", "5 3 9 1 4|1.5 2.5 1.0 7 10000000000.0 -0.5"},
      {"{{ -3|abs }}|{{ (-2.5)|abs }}|{{ true|abs }}", "", "3|2.5|1"},
      {R"({{ "42"|int }}|{{ "42.7"|int }}|{{ "-0x1F"|int(base=16) }}|{{ "0b101"|int(0, 0) }}|{{ "1_000"|int }}|{{ "x"|int }}|{{ "x"|int(-1) }})",
       "", "42|42|-31|5|1000|0|-1"},
      {R"({{ 3.99|int }}|{{ -3.99|int }}|{{ true|int }}|{{ none|int }}|{{ "1e3"|int }}|{{ " 12 "|int }}|{{ "12"|int(base=1) }}|{{ "z"|int(base=36) }})",
       "", "3|-3|1|0|1000|12|12|35"},
      {R"({{ "1.5"|float }}|{{ "1_0.5e1"|float }}|{{ "x"|float }}|{{ "x"|float(-1) }}|{{ 3|float }}|{{ " -inf "|float }}|{{ ".5"|float }}|{{ "5."|float }})",
       "", "1.5|105.0|0.0|-1|3.0|-inf|0.5|5.0"},
      {R"({{ 42.55|round }}|{{ 42.55|round(1, "floor") }}|{{ 42.55|round(1, "ceil") }}|{{ 2.5|round }}|{{ 3.5|round }}|{{ 0.125|round(2) }}|{{ 2.675|round(2) }})",
       "", "43.0|42.5|42.6|2.0|4.0|0.12|2.67"},
      {R"({{ 1250|round(-2) }}|{{ 1350|round(-2) }}|{{ 1250.0|round(-2) }}|{{ 1251.0|round(-2) }}|{{ 42|round }}|{{ 42|round(1, "ceil") }}|{{ -0.5|round }})",
       "", "1200|1400|1200.0|1300.0|42|42.0|-0.0"},
      {R"({{ 1234.5678|round(-1, "floor") }}|{{ 42.55|round|int }})", "", "1230.0|43"},
      {R"({{ 0|bool }}|{{ "x"|bool }}|{{ []|bool }}|{{ missing|bool }})", "",
       "false|true|false|false"},
  };
  expect_renders(Environment(), kCases);
}

// tojson and pprint.
TEST(EngineBuiltinsTest, SerializingFilters) {
  static constexpr Case kCases[] = {
      {R"({{ {"b": [1, "<&>'"], "a": none, "c": true}|tojson }})", "",
       R"({"a": null, "b": [1, "\u003c\u0026\u003e\u0027"], "c": true})"},
      {"{{ \"é\u2028😀\177\001\"|tojson }}", "", R"("\u00e9\u2028\ud83d\ude00\u007f\u0001")"},
      {R"({{ {"a": [1, {"b": 2}], "c": []}|tojson(2) }})", "",
       "{\n  \"a\": [\n    1,\n    {\n      \"b\": 2\n    }\n  ],\n  \"c\": []\n}"},
      {"{{ [1, 2]|tojson(indent=\"\t\") }}|{{ {}|tojson }}", "", "[\n\t1,\n\t2\n]|{}"},
      {"{{ 1.5|tojson }}|{{ 1e16|tojson }}|{{ 2.0|tojson }}", "", "1.5|1e+16|2.0"},
      {R"({{ {"b": 1, "a": "x"}|pprint }}|{{ "s"|pprint }}|{{ 3|pprint }})", "",
       R"({"a": "x", "b": 1}|"s"|3)"},
      // Wider than 80 columns: one item per line, as Python's pprint breaks it.
      {R"({{ ["x" * 30, "y" * 30, {"k": "z" * 30}]|pprint }})", "",
       "[\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\",\n \"yyyyyyyyyyyyyyyyyyyyyyyyyyyyyy\",\n"
       " {\"k\": \"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzz\"}]"},
      // Groups index like (grouper, list) tuples and display as [grouper, list] pairs.
      {R"({% set g = [[1, "a"], [1, "b"]]|groupby(0)|first %}{{ g[0] }}{{ g[1]|length }}{{ g[-1]|length }}{{ g[2] }})",
       "", "122"},
      {R"({{ [[1, "a"], [2, "b"], [1, "c"]]|groupby(0) }})", "",
       R"([[1, [[1, "a"], [1, "c"]]], [2, [[2, "b"]]]])"},
  };
  expect_renders(Environment(), kCases);
}

// center, truncate, filesizeformat, forceescape, xmlattr: the rest of Jinja2's standard filters
// that have a meaning outside HTML pages and no randomness.
TEST(EngineBuiltinsTest, LayoutFilters) {
  // center splits padding as Python does: "abcd" in 9 leaves 5 spaces, 3 on the left; "ab" in 5
  // leaves 3, 2 on the left; "abc" in 6 leaves 3, 1 on the left; "é" counts as one character.
  // truncate(9) on the 15-character text: 15 passes 9 plus the leeway, so 9 - 3 = 6 characters are
  // kept for "...", "foo ba", and the cut word is dropped, "foo..."; truncate(11) returns it
  // whole, 15 being within 11 plus the leeway.
  static constexpr Case kCases[] = {
      {R"({{ "abc"|center(9) }}|{{ "abcd"|center(9) }}|{{ "ab"|center(1) }}|{{ "é"|center(4) }}|)"
       R"({{ 5|center(3) }}|{{ "ab"|center(5) }}|{{ "abc"|center(6) }})",
       "", "   abc   |   abcd  |ab| é  | 5 |  ab | abc  "},
      {R"({{ "foo bar baz qux"|truncate(9) }}|{{ "foo bar baz qux"|truncate(9, True) }}|)"
       R"({{ "foo bar baz qux"|truncate(11) }}|{{ "foo bar baz qux"|truncate(11, False, '...', 0) }})",
       "", "foo...|foo ba...|foo bar baz qux|foo bar..."},
      {R"({{ "foobarbazqux"|truncate(5, leeway=0) }}|{{ "foo bar"|truncate(3) }}|)"
       R"({{ "abcdefghij"|truncate(6, end="…", leeway=0) }}|{{ "ab cd ef gh"|truncate(8, leeway=0) }}|)"
       R"({{ "é é é é é é"|truncate(7, leeway=0) }}|{{ missing|truncate }})",
       "", "fo...|foo bar|abcde…|ab...|é é...|"},
      {"{{ 1|filesizeformat }}|{{ 0|filesizeformat }}|{{ 999|filesizeformat }}|"
       "{{ 1000|filesizeformat }}|{{ 1023|filesizeformat(true) }}|{{ 1024|filesizeformat(true) }}|"
       "{{ 1500000|filesizeformat }}|{{ (10**30)|filesizeformat }}|"
       "{{ '2048'|filesizeformat(binary=true) }}|{{ -5|filesizeformat }}|{{ 1.5|filesizeformat }}|"
       "{{ 1250|filesizeformat }}|{{ 1050|filesizeformat }}",
       "",
       "1 Byte|0 Bytes|999 Bytes|1.0 kB|1023 Bytes|1.0 KiB|1.5 MB|1000000.0 YB|2.0 KiB|"
       "-5 Bytes|1 Bytes|1.2 kB|1.1 kB"},
      {R"({{ "<b>"|safe|forceescape }}|{{ "<b>"|forceescape }}|{{ 5|forceescape }})", "",
       "&lt;b&gt;|&lt;b&gt;|5"},
      {R"({{ {"class": "a<b", "id": 5, "n": none, "u": missing}|xmlattr }}|)"
       R"({{ {"a": 1}|xmlattr(false) }}|{{ {}|xmlattr }})",
       "", R"( class="a&lt;b" id="5"|a="1"|)"},
  };
  // filesizeformat above: 1000 is "1.0 kB" in decimal units, 1024 with binary is "1.0 KiB", and
  // 10**30 bytes is 10**6 of the largest unit, "1000000.0 YB".
  expect_renders(Environment(), kCases);
}

// Every test, with and without arguments.
TEST(EngineBuiltinsTest, Tests) {
  // Among the cases below, "ǅ" is a title-case letter and so not upper, 5.5 is divisible by 0.5
  // through the float remainder, and 1 is not sameas true although the two compare equal.
  static constexpr Case kCases[] = {
      // Python's modulo: the remainder takes the divisor's sign.
      {"{{ -3 is odd }}{{ -4 is even }}{{ -9 is divisibleby 3 }}{{ 7 is divisibleby(-7) }}"
       "{{ -7 is divisibleby 2 }}{{ -1 is odd }}",
       "", "truetruetruetruefalsetrue"},
      // Jinja2 reads "None", "True" and "False" here, not the display form.
      {"{{ none is lower }}{{ true is upper }}{{ false is lower }}{{ none is upper }}", "",
       "falsefalsefalsefalse"},
      {"{{ 3 is odd }}{{ 4 is even }}{{ 3.0 is odd }}{{ 9 is divisibleby 3 }}{{ 5.5 is divisibleby "
       "0.5 }}{{ 9 is divisibleby(2) }}",
       "", "truetruetruetruetruefalse"},
      {"{{ x is defined }}{{ missing is defined }}{{ missing is undefined }}{{ none is none }}{{ 0 "
       "is none }}",
       R"({"x": 0})", "truefalsetruetruefalse"},
      {"{{ true is boolean }}{{ 1 is boolean }}{{ true is true }}{{ 1 is true }}{{ false is false "
       "}}{{ 0 is false }}",
       "", "truefalsetruefalsetruefalse"},
      {R"({{ 1 is integer }}{{ true is integer }}{{ 1.0 is float }}{{ 1 is float }}{{ true is number }}{{ "1" is number }})",
       "", "truefalsetruefalsetruefalse"},
      {R"({{ "a" is string }}{{ 1 is string }}{{ {} is mapping }}{{ [] is mapping }}{{ [] is sequence }}{{ "a" is sequence }}{{ 1 is sequence }})",
       "", "truefalsetruefalsetruetruefalse"},
      {R"({{ "ab" is iterable }}{{ 1 is iterable }}{{ missing is iterable }}{{ {} is iterable }})",
       "", "truefalsetruetrue"},
      {R"({{ "ab1" is lower }}{{ "aB" is lower }}{{ "AB1" is upper }}{{ "1" is upper }}{{ "ǅ" is upper }})",
       "", "truefalsetruefalsefalse"},
      {R"({{ 1 is eq 1.0 }}{{ [1, 2]|select("==", 2)|join }}{{ 1 is equalto 1 }}{{ 1 is ne 2 }}{{ [1, 2]|select("!=", 1)|join }})",
       "", "true2truetrue2"},
      {R"({{ 2 is gt 1 }}{{ 2 is ge 2 }}{{ 1 is lt 2 }}{{ 1 is le 1 }}{{ "a" is lessthan "b" }}{{ 3 is greaterthan 2 }}{{ 2 is gt 2 }}{{ 2 is ge 3 }}{{ 1 is lt 1 }}{{ 2 is le 1 }}|{{ [1, 2, 3]|select(">", 1)|join }}{{ [1, 2, 3]|select(">=", 2)|join }}{{ [1, 2, 3]|select("<", 2)|join }}{{ [1, 2, 3]|select("<=", 2)|join }})",
       "", "truetruetruetruetruetruefalsefalsefalsefalse|2323112"},
      {R"({{ 2 is in [1, 2] }}{{ "b" is in "abc" }}{{ "k" is in {"k": 1} }}{{ 3 is in [1] }})", "",
       "truetruetruefalse"},
      {R"({{ "x"|safe is escaped }}{{ "x" is escaped }}{{ "x"|e is safe }}{{ "x" is safe }})", "",
       "truefalsetruefalse"},
      {"{{ none is sameas none }}{{ 1 is sameas true }}{{ true is sameas true }}", "",
       "truefalsetrue"},
      {R"({{ "upper" is filter }}{{ "nope" is filter }}{{ "odd" is test }}{{ "nope" is test }})",
       "", "truefalsetruefalse"},
      {R"({{ "abc" is startingwith "ab" }}{{ "abc" is startingwith "b" }}{{ "abc" is endingwith "bc" }}{{ 1 is endingwith "1" }})",
       "", "truefalsetruefalse"},
      {"{{ cycler(1) is callable }}{{ joiner() is callable }}", "", "falsetrue"},
  };
  expect_renders(Environment(), kCases);
}

// range, dict, namespace, cycler, joiner.
TEST(EngineBuiltinsTest, Functions) {
  // Worked entries: range(1, 10, 3) gives 1, 4, 7; a keyword beats the positional mapping, so
  // dict({"a": 1}, a=2).a is 2; after three next() calls on the cycler, current shows the item the
  // next call returns, "even", reset() renders as "none", and next() starts again at "odd";
  // joiner() without an argument joins with ", ".
  static constexpr Case kCases[] = {
      {R"({{ range(3)|join(",") }}|{{ range(1, 10, 3)|join(",") }}|{{ range(3, 0, -1)|join(",") }}|{{ range(0)|length }}|{{ range(5, 1)|length }})",
       "", "0,1,2|1,4,7|3,2,1|0|0"},
      {"{{ range(100000)|length }}", "", "100000"},
      {R"({{ dict(a=1, b=2)|dictsort|map("join", "=")|join(",") }}|{{ dict([["x", 1]], y=2)|tojson }}|{{ dict({"a": 1}, a=2).a }})",
       "", R"(a=1,b=2|{"x": 1, "y": 2}|2)"},
      {"{% set ns = namespace(count=0) %}{% for i in range(3) %}{% set ns.count = ns.count + i "
       "%}{% endfor %}{{ ns.count }}",
       "", "3"},
      {R"({% set ns = namespace({"a": 1}, b=2) %}{{ ns.a }}{{ ns.b }})", "", "12"},
      {R"({% set c = cycler("odd", "even") %}{% for i in range(3) %}{{ c.next() }},{% endfor %}{{ c.current }}{{ c.reset() }}{{ c.next() }})",
       "", "odd,even,odd,evennoneodd"},
      {R"({% set j = joiner("|") %}{% for i in range(3) %}{{ j() }}{{ i }}{% endfor %})", "",
       "0|1|2"},
      {"{% set j = joiner() %}{{ j() }}a{{ j() }}b", "", "a, b"},
  };
  expect_renders(Environment(), kCases);
}

// A loop over range(...) walks its integers without building them, and a loop over a context
// array or a sequence held elsewhere reads it in place: the loop variable, the else branch,
// filters, shadowing names, nesting and the held sequence afterwards must read exactly as with a
// list of the loop's own.
TEST(EngineBuiltinsTest, LoopsWalkTheirItemsInPlace) {
  // Worked entries: over context array xs, "a" has no previtem, which renders empty, nextitem "b"
  // and length 3, "ab3"; over range(4), 0 gives no previtem, nextitem 1, revindex 4 and length 4,
  // "0144"; a nested loop over the same xs leaves it unsorted afterwards; setting range inside the
  // body does not change the loop already walking range(2).
  static constexpr Case kCases[] = {
      {"{% for x in xs %}{{ x }}{{ loop.previtem }}{{ loop.nextitem }}{{ loop.length }};"
       "{% else %}none{% endfor %}|{% for x in empty %}x{% else %}none{% endfor %}",
       R"({"xs": ["a", "b", "c"], "empty": []})", "ab3;bac3;cb3;|none"},
      {"{% set xs = [3, 1, 2] %}{% for x in xs %}{% for y in xs %}{{ x * y }},{% endfor %}"
       "{% endfor %}|{{ xs }}|{{ xs|sort }}",
       "", "9,3,6,3,1,2,6,2,4,|[3, 1, 2]|[1, 2, 3]"},
      {"{% for node in tree recursive %}{{ node.n }}({{ loop(node.kids) }}){% endfor %}",
       R"({"tree": [{"n": "r", "kids": [{"n": "a", "kids": []}, {"n": "b", "kids": []}]}]})",
       "r(a()b())"},
      {"{% for i in range(4) %}{{ i }}{{ loop.previtem }}{{ loop.nextitem }}{{ loop.revindex }}"
       "{{ loop.length }}{% if loop.last %}.{% endif %};{% endfor %}",
       "", "0144;10234;21324;3214.;"},
      {"{% for i in range(10, 0, -3) %}{{ i }},{% endfor %}|"
       "{% for i in range(3, 3) %}x{% else %}empty{% endfor %}",
       "", "10,7,4,1,|empty"},
      {"{% for i in range(2) %}{% for j in range(i, 3) %}{{ i }}{{ j }} {% endfor %}{% endfor %}",
       "", "00 01 02 11 12 "},
      {"{% for i in range(3) if i != 1 %}{{ i }}{% endfor %}", "", "02"},
      {"{% set range = [7, 8] %}{% for i in range %}{{ i }}{% endfor %}", "", "78"},
      {"{% for i in range(2) %}{% set range = 5 %}{{ i }}{% endfor %}", "", "01"},
      {"{% macro m() %}{% for i in range(2) %}{{ i }}{{ caller() }}{% endfor %}{% endmacro %}"
       "{% call m() %}c{% endcall %}",
       "", "0c1c"},
      {"{% for i in range(3) %}{{ loop.cycle('a', 'b') }}{{ loop.changed(i // 2) }}{% endfor %}",
       "", "atruebfalseatrue"},
      {"{% for i in range(3) %}{% if i == 1 %}{% break %}{% endif %}{{ i }}{% endfor %}", "", "0"},
      // The offset of the last item passes the 128-bit range; the item itself does not.
      {"{% for i in range(-170141183460469231731687303715884105727 - 1, "
       "170141183460469231731687303715884105727, 170141183460469231731687303715884105727) %}"
       "{{ i }},{% endfor %}",
       "", "-170141183460469231731687303715884105728,-1,170141183460469231731687303715884105726,"},
  };
  expect_renders(Environment(), kCases);

  // A context member or a registered function named range is what the loop walks.
  Environment custom;
  // A registered function named range replaces the built-in: the loop walks its one-item result
  // "r", whatever the argument.
  custom.add_function("range", [](State&, std::span<const Value>, const Kwargs&) -> Result<Value> {
    return Value::from_seq({Value::from_string("r")});
  });
  static constexpr Case kShadowed[] = {
      {"{% for i in range(5) %}{{ i }}{% endfor %}", "", "r"},
  };
  expect_renders(custom, kShadowed);
  // A context member named range is walked as data, not called.
  auto from_context =
      render(Environment(), "{% for i in range %}{{ i }}{% endfor %}", R"({"range": [4, 5]})");
  ASSERT_TRUE(from_context) << from_context.error().display();
  EXPECT_EQ(*from_context, "45");

  // range's own errors, located where the call is.
  auto bad = render(Environment(), "\n\n{% for i in range('a') %}{{ i }}{% endfor %}", "");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::InvalidOperation);
  EXPECT_EQ(bad.error().line(), 3u);
  // One item past the 100000-item bound; the whole message is checked, location included.
  auto too_many = render(Environment(), "{% for i in range(100001) %}{% endfor %}", "");
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().display(),
            "invalid operation: range() of more than 100000 items is refused (in t:1)");
}

// An error case checks the error's kind only, not its message text.
struct ErrorCase {
  std::string_view source;
  ErrorKind kind;
};

// Misuse fails with the kind a template author can act on, never with a wrong result.
TEST(EngineBuiltinsTest, Errors) {
  using K = ErrorKind;
  // Each source must fail with the kind shown; an unknown keyword such as upper(x=2) or
  // range(stop=3) counts as too many arguments, while format given both positional and keyword
  // arguments is an invalid operation.
  static constexpr ErrorCase kCases[] = {
      // Argument binding.
      {"{{ 'a'|upper(2) }}", K::TooManyArguments},
      {"{{ 'a'|upper(x=2) }}", K::TooManyArguments},
      {"{{ [1]|batch(2, linecount=3) }}", K::TooManyArguments},
      {"{{ [1]|batch }}", K::MissingArgument},
      {"{{ 'a'|replace('a') }}", K::MissingArgument},
      {"{{ [1]|map }}", K::MissingArgument},
      {"{{ [1]|selectattr }}", K::MissingArgument},
      {"{{ [1]|map(attribute='a', x=1) }}", K::TooManyArguments},
      {"{{ cycler() }}", K::MissingArgument},
      {"{{ range() }}", K::MissingArgument},
      {"{{ range(1, 2, 3, 4) }}", K::TooManyArguments},
      {"{{ range(stop=3) }}", K::TooManyArguments},
      {"{{ dict({}, {}) }}", K::TooManyArguments},
      {"{{ 'a'|format(1, x=2) }}", K::InvalidOperation},
      // Values a built-in cannot take.
      {"{{ 'x'|round }}", K::InvalidOperation},
      {"{{ 1.5|round(1.0) }}", K::InvalidOperation},
      {"{{ 1.5|round(0, 'up') }}", K::InvalidOperation},
      {"{{ 'x'|abs }}", K::InvalidOperation},
      {"{{ 1|length }}", K::InvalidOperation},
      {"{{ 1|list }}", K::InvalidOperation},
      {"{{ none|first }}", K::InvalidOperation},
      {"{{ 5|indent }}", K::InvalidOperation},
      {"{{ 'a'|trim(1) }}", K::InvalidOperation},
      {"{{ 'a'|split('') }}", K::InvalidOperation},
      {"{{ [1]|items }}", K::InvalidOperation},
      {"{{ [1]|dictsort }}", K::InvalidOperation},
      {"{{ {'a': 1}|dictsort(by='x') }}", K::InvalidOperation},
      {"{{ [1, 2]|slice(0) }}", K::InvalidOperation},
      {"{{ [1, 'a']|sort }}", K::InvalidOperation},
      {"{{ [1, 'a']|max }}", K::InvalidOperation},
      {"{{ ['a']|sum }}", K::InvalidOperation},
      {"{{ [1]|map('nosuch')|list }}", K::UnknownFilter},
      {"{{ [1]|select('nosuch')|list }}", K::UnknownTest},
      {"{{ 'a' is odd }}", K::InvalidOperation},
      {"{{ 5 is divisibleby 0 }}", K::InvalidOperation},
      {"{{ 1 is lt 'a' }}", K::InvalidOperation},
      {"{{ 'abc' is startingwith 1 }}", K::InvalidOperation},
      {"{{ range(1, 2, 0) }}", K::InvalidOperation},
      {"{{ range(1.5) }}", K::InvalidOperation},
      {"{{ dict(5) }}", K::InvalidOperation},
      {"{{ dict([[1, 2, 3]]) }}", K::InvalidOperation},
      {"{{ 'abc'|truncate(2) }}", K::InvalidOperation},
      {"{{ 'abc'|truncate(5, leeway=-1) }}", K::InvalidOperation},
      {"{{ 5|truncate(3) }}", K::InvalidOperation},
      {"{{ 'x'|filesizeformat }}", K::InvalidOperation},
      {"{{ missing|filesizeformat }}", K::UndefinedError},
      {"{{ {'a b': 1}|xmlattr }}", K::InvalidOperation},
      {"{{ {'a/': 1}|xmlattr }}", K::InvalidOperation},
      {"{{ {1: 2}|xmlattr }}", K::InvalidOperation},
      // printf-style formatting mistakes.
      {"{{ '%d'|format('x') }}", K::InvalidOperation},
      {"{{ '%s %s'|format(1) }}", K::InvalidOperation},
      {"{{ '%s'|format(1, 2) }}", K::InvalidOperation},
      {"{{ '%y'|format(1) }}", K::InvalidOperation},
      {"{{ 'abc%'|format }}", K::InvalidOperation},
      {"{{ '%(a)s %s'|format(a=1) }}", K::InvalidOperation},
      {"{{ '%(b)s'|format(a=1) }}", K::InvalidOperation},
      // Undefined values where Jinja2 raises on them.
      {"{{ missing|int }}", K::UndefinedError},
      {"{{ missing|float }}", K::UndefinedError},
      {"{{ missing|dictsort }}", K::UndefinedError},
      {"{{ missing|attr('a') }}", K::UndefinedError},
      {"{{ missing is odd }}", K::UndefinedError},
      {"{{ missing is gt 1 }}", K::UndefinedError},
      {"{{ [{'x': 1}]|map(attribute='a.b')|list }}", K::UndefinedError},
      {"{{ [1, 2]|groupby('a') }}", K::UndefinedError},
      {"{{ missing|tojson }}", K::BadSerialization},
      {"{{ {'a': 1, 2: 3}|tojson }}", K::InvalidOperation},
      {"{{ namespace()|tojson }}", K::BadSerialization},
  };
  const Environment env;
  for (const ErrorCase& c : kCases) {
    SCOPED_TRACE(c.source);
    auto out = render(env, c.source, "");
    // A render that succeeds is the failure here, reported with what it rendered.
    if (out) {
      ADD_FAILURE() << "rendered " << *out;
      continue;
    }
    EXPECT_EQ(out.error().kind(), c.kind) << out.error().display();
  }
}

// An error that quotes template text quotes whole characters, so the message stays valid UTF-8.
TEST(EngineBuiltinsTest, ErrorQuotesWholeCharacters) {
  // The index counts characters: "a" is 0, "%" is 1 and "é" is 2, and é is quoted as its whole
  // two-byte sequence.
  auto out = render(Environment(), "{{ 'a%é'|format(1) }}", "");
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().display().find("unsupported format character 'é' at index 2"),
            std::string::npos)
      << out.error().display();
}

// 128-bit integers: a result that does not fit is an error, never a wrapped or rounded number;
// and no single call may build an unbounded result.
TEST(EngineBuiltinsTest, OverflowAndSizeBounds) {
  using K = ErrorKind;
  // Integers are 128-bit signed, from -2**127 to 2**127 - 1: the first text is 2**127, one past
  // the top, and abs of -2**127 would be 2**127. range(0, 200001, 2) holds 100001 items, one past
  // the bound. The string bound is 67'108'864 bytes, and a million "a"s each replaced by 100 "b"s
  // would make 100'000'000.
  static constexpr ErrorCase kCases[] = {
      {"{{ '170141183460469231731687303715884105728'|int }}", K::InvalidOperation},
      {"{{ ('-170141183460469231731687303715884105728'|int)|abs }}", K::InvalidOperation},
      {"{{ [('170141183460469231731687303715884105727'|int), 1]|sum }}", K::InvalidOperation},
      {"{{ 1e300|int }}", K::InvalidOperation},
      {"{{ ('inf'|float)|int }}", K::InvalidOperation},
      {"{{ ('-170141183460469231731687303715884105728'|int)|round(-1) }}", K::InvalidOperation},
      {"{{ 1.7e308|round(-308) }}", K::InvalidOperation},
      {"{{ range(100001) }}", K::InvalidOperation},
      {"{{ range(0, 200001, 2) }}", K::InvalidOperation},
      {"{{ range(-170141183460469231731687303715884105727, 170141183460469231731687303715884105727)"
       " }}",
       K::InvalidOperation},
      {"{{ [1]|batch(100000000, 0) }}", K::InvalidOperation},
      {"{{ [1]|slice(100000000) }}", K::InvalidOperation},
      {"{{ 'a'|indent(1000000000) }}", K::InvalidOperation},
      {"{{ 1.5|round(-400, 'ceil') }}", K::InvalidOperation},
      {"{{ '%*d'|format(1000000000, 1) }}", K::InvalidOperation},
      // Results past the engine's bound on built strings (64 MiB).
      {"{{ ('a' * 1000000)|replace('a', 'b' * 100) }}", K::InvalidOperation},
      {"{{ ('a' * 100)|replace('', 'b' * 1000000) }}", K::InvalidOperation},
      {"{{ ('\n' * 1000)|indent(100000, blank=true) }}", K::InvalidOperation},
      {"{{ range(100000)|join('x' * 1000) }}", K::InvalidOperation},
      {"{{ ('%99999999s' * 2)|format(1, 2) }}", K::InvalidOperation},
      {"{{ range(100000)|tojson(1000) }}", K::InvalidOperation},
      // A value that shares itself 40 levels deep stands for 2**40 items: refused, not walked.
      {"{% set s = namespace(v=[1]) %}{% for i in range(40) %}{% set s.v = [s.v, s.v] %}"
       "{% endfor %}{{ s.v|pprint }}",
       K::InvalidOperation},
      {"{% set s = namespace(v=[1]) %}{% for i in range(40) %}{% set s.v = [s.v, s.v] %}"
       "{% endfor %}{{ s.v|tojson }}",
       K::InvalidOperation},
      {"{% set s = namespace(v=[1]) %}{% for i in range(40) %}{% set s.v = [s.v, s.v] %}"
       "{% endfor %}{{ s.v|string }}",
       K::InvalidOperation},
      {"{% set s = namespace(v=[1]) %}{% for i in range(40) %}{% set s.v = [s.v, s.v] %}"
       "{% endfor %}{{ [s.v]|join }}",
       K::InvalidOperation},
      {"{% set s = namespace(v=[1]) %}{% for i in range(40) %}{% set s.v = [s.v, s.v] %}"
       "{% endfor %}{{ s.v|upper }}",
       K::InvalidOperation},
      {"{% set s = namespace(v=[1]) %}{% for i in range(40) %}{% set s.v = [s.v, s.v] %}"
       "{% endfor %}{{ '%s'|format(s.v) }}",
       K::InvalidOperation},
  };
  const Environment env;
  for (const ErrorCase& c : kCases) {
    SCOPED_TRACE(c.source);
    auto out = render(env, c.source, "");
    if (out) {
      // Only the size is printed, since a result that slipped past a bound could be very large.
      ADD_FAILURE() << "rendered " << out->size() << " bytes";
      continue;
    }
    EXPECT_EQ(out.error().kind(), c.kind) << out.error().display();
  }
  // The largest values that do fit come through exactly.
  static constexpr Case kFits[] = {
      {"{{ '170141183460469231731687303715884105727'|int }}", "",
       "170141183460469231731687303715884105727"},
      {"{{ ('-170141183460469231731687303715884105727'|int)|abs }}", "",
       "170141183460469231731687303715884105727"},
      {"{{ range(100000)|length }}|{{ range(0, 200000, 2)|last }}", "", "100000|199998"},
      {"{{ 'abc'|truncate(9223372036854775807) }}|{{ 'abc'|center(-9223372036854775807) }}", "",
       "abc|abc"},
      {"{{ (('ab' * 100000)|replace('a', 'xyz'))|length }}|{{ ('x' * 10)|indent(100000)|length }}",
       "", "400000|10"},
      {"{{ range(170141183460469231731687303715884105726, 170141183460469231731687303715884105727)"
       "|join }}",
       "", "170141183460469231731687303715884105726"},
  };
  // The fitting cases: 2**127 - 1 parses and abs of its negative returns it; ('ab' *
  // 100000)|replace('a', 'xyz') makes 100000 × 4 = 400000 bytes; ('x' * 10)|indent(100000) stays
  // 10 bytes, having no second line to indent; range(0, 200000, 2) has exactly 100000 items, the
  // last 199998.
  expect_renders(env, kFits);
}

// With the engine's HTML escaping, filters follow Jinja2's markup rules: safe input keeps its
// mark through text filters, and join, replace and format escape the unsafe parts they mix in.
TEST(EngineBuiltinsTest, HtmlEscapingPaths) {
  // Every template is escaped as HTML; the callback ignores the template name.
  Environment env;
  env.set_auto_escape_callback([](std::string_view) {
    return EscapeChoice{EscapeChoice::Kind::Html, {}};
  });
  // The context value holds both "<" and ">" and "&", so each case shows which of them are
  // escaped.
  static constexpr std::string_view kX = R"({"x": "<br> &"})";
  // Worked entries: a safe mark survives upper, lower and capitalize but not title, which escapes;
  // first takes "<" from safe input as plain text, "&lt;"; replace with a plain "<" replaces
  // before escaping, "[a&gt;", while a safe "<" pattern escapes the plain input first, so "<" no
  // longer occurs and "&lt;a&gt;" comes out; a safe format string escapes only its plain
  // arguments.
  static constexpr Case kCases[] = {
      {"{{ x }}|{{ x|safe }}|{{ x|e }}|{{ x|e|e }}", kX,
       "&lt;br&gt; &amp;|<br> &|&lt;br&gt; &amp;|&lt;br&gt; &amp;"},
      {"{{ x|upper }}|{{ x|safe|upper }}|{{ x|safe|lower }}|{{ x|safe|capitalize }}|"
       "{{ x|safe|title }}",
       kX, "&lt;BR&gt; &amp;|<BR> &|<br> &|<br> &|&lt;Br&gt; &amp;"},
      {R"({{ "  <b> "|safe|trim }}|{{ x|safe|reverse }}|{{ x|safe|first }}|{{ x|safe|string }}|)"
       R"({{ x|safe|indent(first=true) }})",
       kX, "<b>|& >rb<|&lt;|<br> &|    <br> &"},
      {R"({{ [x|safe, "<i>"]|join("<br>") }}|{{ ["<x>", "<i>"]|join("<br>") }}|)"
       R"({{ [x|safe, "<i>"]|join("<br>"|safe) }})",
       kX, "<br> &&lt;br&gt;&lt;i&gt;|&lt;x&gt;&lt;br&gt;&lt;i&gt;|<br> &<br>&lt;i&gt;"},
      {R"({{ "<a>"|replace("a", "<b>"|safe) }}|{{ "<a>"|safe|replace("a", "<b>") }}|)"
       R"({{ "<a>"|replace("<", "[") }}|{{ "<a>"|replace("<"|safe, "[") }}|)"
       R"({{ "a&b"|safe|replace("&", "+") }})",
       "", "&lt;<b>&gt;|<&lt;b&gt;>|[a&gt;|&lt;a&gt;|a+b"},
      {R"({{ "%s<br>"|safe|format("<i>") }}|{{ "%s<br>"|format("<i>") }}|)"
       R"({{ "%s<br>"|safe|format("<i>"|safe) }})",
       "", "&lt;i&gt;<br>|&lt;i&gt;&lt;br&gt;|<i><br>"},
      {"{{ x|tojson }}|{{ x|urlencode }}", kX, R"("\u003cbr\u003e \u0026"|%3Cbr%3E%20%26)"},
      {R"({{ {"class": "a<b", "id": 5}|xmlattr }}|{{ {"a": "<b>"|safe}|xmlattr }}|)"
       R"({{ "<b>"|safe|center(5) }}|{{ "<b> x"|safe|truncate(4, leeway=0, end="<") }})",
       "", R"( class="a&lt;b" id="5"| a="<b>"| <b> |<b>&lt;)"},
  };
  expect_renders(env, kCases);
}

// xmlattr's text is escaped already: it is safe under any escaping, so a custom HTML-like format
// does not escape it again, and plain where nothing is escaped.
TEST(EngineBuiltinsTest, XmlattrIsSafeWhereOutputIsEscaped) {
  // Custom escaping named "page" with a formatter that prints only whether each value reaching it
  // is marked safe.
  Environment custom;
  custom.set_auto_escape_callback([](std::string_view) {
    return EscapeChoice{EscapeChoice::Kind::Custom, "page"};
  });
  custom.set_formatter([](Output& out, State&, const Value& v) -> Result<void> {
    return out.write(v.is_safe() ? "[safe]" : "[plain]");
  });
  // xmlattr's result arrives at the formatter marked safe, so the custom escaping leaves it alone.
  auto out = render(custom, R"({{ {"a": "<"}|xmlattr }})", "");
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(*out, "[safe]");
  // With no escaping, xmlattr's result carries no safe mark.
  out = render(Environment(), R"({{ ({"a": "<"}|xmlattr) is safe }})", "");
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(*out, "false");
}

// Outside HTML escaping, mixing safe and plain text escapes nothing: the HTML entities Jinja2's
// markup rules would add have no place in JSON or plain output.
TEST(EngineBuiltinsTest, NoHtmlEntitiesOutsideHtmlEscaping) {
  // plain sets no escaping; json writes every output value as a JSON string.
  Environment plain;
  Environment json;
  json.set_auto_escape_callback([](std::string_view) {
    return EscapeChoice{EscapeChoice::Kind::Json, {}};
  });
  static constexpr std::string_view kSource =
      R"({{ ["<b>"|safe, "&"]|join }}|{{ "a&b"|replace("&"|safe, "<&>") }})";
  // Without HTML escaping, join and replace mix safe and plain text without adding entities.
  auto out = render(plain, kSource, "");
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(*out, "<b>&|a<&>b");
  // Each {{ }} becomes one JSON string, its "<" and "&" left as they are.
  out = render(json, kSource, "");
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(*out, R"("<b>&"|"a<&>b")");
}

// Built-ins that call back into the engine see filters and tests registered beside them, and a
// registered filter may shadow a built-in of the same name.
TEST(EngineBuiltinsTest, RegisteredFiltersAndTests) {
  // twice repeats its input, "a" to "aa"; short passes text of fewer than 3 bytes.
  Environment env;
  env.add_filter("twice", [](State&, std::span<const Value> args, const Kwargs&) -> Result<Value> {
    return Value::from_string(std::string(args[0].str()) + std::string(args[0].str()));
  });
  env.add_test("short", [](State&, std::span<const Value> args, const Kwargs&) -> Result<bool> {
    return args[0].str().size() < 3;
  });
  // A registered "upper" replaces the built-in for every use of that name.
  env.add_filter("upper", [](State&, std::span<const Value>, const Kwargs&) -> Result<Value> {
    return Value::from_string(std::string_view("shadowed"));
  });
  // map, select and the filter and test tests look names up when the template runs and find the
  // registered entries.
  static constexpr Case kCases[] = {
      {R"({{ ["a", "bcd"]|map("twice")|join(",") }}|{{ ["a", "bcd"]|select("short")|join }})", "",
       "aa,bcdbcd|a"},
      {R"({{ "twice" is filter }}{{ "short" is test }}{{ "x"|upper }})", "", "truetrueshadowed"},
  };
  expect_renders(env, kCases);
}

// Every built-in name finds its own entry through an environment, in each of the three tables,
// and a name one byte off from a built-in (cut short, extended, recased) finds none unless it is
// itself a built-in: lookups go through an index built beside the ordered tables.
template <class Table, class Find>
void expect_lookups_match(const Table& table, Find find) {
  // An empty table would pass every check trivially, so it fails first.
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(find(""), nullptr);
  // The environment must return a pointer to this very table entry, compared by address, not a
  // copy of it.
  for (const auto& [name, fn] : table) {
    EXPECT_EQ(find(name), &fn) << name;
    // Four near names: the last byte cut, "_" appended, "s" appended, and the first byte's case
    // flipped.
    std::string near[] = {name.substr(0, name.size() - 1), name + "_", name + "s", name};
    // XOR with 0x20 flips an ASCII letter's case, so "upper" becomes "Upper".
    near[3][0] = static_cast<char>(near[3][0] ^ 0x20);
    for (const std::string& n : near) {
      // The expected answer comes from the table itself, so a near name that is another built-in
      // must find that other entry.
      auto it = table.find(n);
      EXPECT_EQ(find(n), it == table.end() ? nullptr : &it->second) << n;
    }
  }
}

TEST(EngineBuiltinsTest, EveryBuiltinNameIsFoundAndNoOther) {
  const Environment env;
  // The built-in filters, tests and functions, each an ordered table the environment's lookups
  // must agree with.
  const detail::BuiltinTables& builtins = detail::builtin_tables();
  expect_lookups_match(builtins.filters, [&](std::string_view n) { return env.find_filter(n); });
  expect_lookups_match(builtins.tests, [&](std::string_view n) { return env.find_test(n); });
  expect_lookups_match(builtins.functions,
                       [&](std::string_view n) { return env.find_function(n); });
}

}  // namespace
}  // namespace korvel::engine
