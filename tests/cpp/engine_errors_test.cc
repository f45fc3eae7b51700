// Tests of engine failures: every error kind the engine itself raises, with its kind text, its
// detail where the engine fixes one, the template name and the line, in the display form
// "{kind}: {detail} (in {name}:{line})".
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "korvel/engine/environment.hpp"
#include "korvel/engine/error.hpp"
#include "korvel/engine/output.hpp"
#include "korvel/engine/state.hpp"

namespace {

using korvel::engine::Environment;
using korvel::engine::Error;
using korvel::engine::ErrorKind;
using korvel::engine::EscapeChoice;
using korvel::engine::kind_text;
using korvel::engine::Kwargs;
using korvel::engine::Output;
using korvel::engine::Result;
using korvel::engine::State;
using korvel::engine::Value;
namespace json = korvel::json;

// One row of the error table: a template source, the error kind it must raise and the line that
// error must report.
struct Case {
  const char* source;
  ErrorKind kind;
  std::size_t line;
  const char* detail;  // nullptr: any detail (the engine's wording)
};

// Renders the source under the given name with an empty context and hands back the resulting
// error, so each check can look at kind, line, name and detail.
Error render_error(const Environment& env, std::string_view source, std::string_view name) {
  auto r = env.render_named_str(name, source, json::Object{});
  // A render that succeeds breaks the test's premise; the produced text is printed next to the
  // source to show what the engine accepted.
  if (r) {
    ADD_FAILURE() << "rendered without error: " << source << " -> " << *r;
    // ADD_FAILURE marks the test failed but does not return, so some Error must still be returned
    // to let a calling loop go on through its remaining cases.
    return Error(ErrorKind::InvalidOperation);
  }
  return r.error();
}

// Pins the fixed text for each listed kind; display() uses these texts as the "{kind}" part of
// every message.
TEST(EngineErrors, KindTexts) {
  const std::pair<ErrorKind, const char*> kinds[] = {
      {ErrorKind::NonPrimitive, "not a primitive"},
      {ErrorKind::NonKey, "not a key type"},
      {ErrorKind::InvalidOperation, "invalid operation"},
      {ErrorKind::SyntaxError, "syntax error"},
      {ErrorKind::TemplateNotFound, "template not found"},
      {ErrorKind::TooManyArguments, "too many arguments"},
      {ErrorKind::MissingArgument, "missing argument"},
      {ErrorKind::UnknownFilter, "unknown filter"},
      {ErrorKind::UnknownTest, "unknown test"},
      {ErrorKind::UnknownFunction, "unknown function"},
      {ErrorKind::UnknownMethod, "unknown method"},
      {ErrorKind::BadEscape, "bad string escape"},
      {ErrorKind::UndefinedError, "undefined value"},
      {ErrorKind::BadSerialization, "could not serialize to value"},
      {ErrorKind::CannotDeserialize, "cannot deserialize"},
      {ErrorKind::BadInclude, "could not render include"},
      {ErrorKind::EvalBlock, "could not render block"},
      {ErrorKind::CannotUnpack, "cannot unpack"},
      {ErrorKind::WriteFailure, "failed to write output"},
      {ErrorKind::InvalidDelimiter, "invalid custom delimiters"},
      {ErrorKind::UnknownBlock, "unknown block"},
  };
  // The comparison is by string content: kind_text's result is compared with a C string.
  for (const auto& [kind, text] : kinds) EXPECT_EQ(kind_text(kind), text);
}

// Each part is optional: no detail drops ": {detail}", no location drops " (in {name}:{line})",
// and a bare kind shows its kind text alone.
TEST(EngineErrors, DisplayFormLeavesOutAbsentParts) {
  EXPECT_EQ(Error(ErrorKind::InvalidDelimiter).display(), "invalid custom delimiters");
  EXPECT_EQ(Error(ErrorKind::InvalidOperation, "value is not a string").display(),
            "invalid operation: value is not a string");
  Error located(ErrorKind::UndefinedError);
  // The name may contain slashes and dots; it is shown exactly as given.
  located.set_location("dir/t.json.j2", 4);
  EXPECT_EQ(located.display(), "undefined value (in dir/t.json.j2:4)");
  Error both(ErrorKind::UnknownFilter, "nope");
  both.set_location("t", 2);
  both.set_location("other", 9);  // the first location stays
  EXPECT_EQ(both.display(), "unknown filter: nope (in t:2)");
  // Copies share nothing that a later change could reach.
  Error copy = both;
  // A second error, used to check that a copy does not follow later changes to its original.
  Error fresh(ErrorKind::UnknownFilter, "nope");
  Error fresh_copy = fresh;
  // The location is set on the original only after fresh_copy was made.
  fresh.set_location("a", 1);
  // If the copy shared state with its original, it would now show name "a"; it must still have no
  // name.
  EXPECT_FALSE(fresh_copy.template_name().has_value());
  EXPECT_EQ(copy.display(), "unknown filter: nope (in t:2)");
}

// Every case is rendered under the name "dir/t.txt" and must fail with the expected kind and line;
// the detail and full display form are checked only where a case fixes a detail.
TEST(EngineErrors, EveryKindTheEngineRaisesWithItsLine) {
  Environment env;
  const Case cases[] = {
      // syntax errors, with the line of the offending token
      {"a\n{{ 1 +\n}}", ErrorKind::SyntaxError, 3, nullptr},
      {"{{ }}", ErrorKind::SyntaxError, 1, nullptr},
      {"{{ 1 and\nnot\n}}", ErrorKind::SyntaxError, 3, nullptr},
      {"{{ 'a' if x else\n\n}}", ErrorKind::SyntaxError, 3, nullptr},
      {"{{ 1 <\n2 ~\n}}", ErrorKind::SyntaxError, 3, nullptr},
      {"line\n{% if true %}\nno end", ErrorKind::SyntaxError, 3, nullptr},
      {"{% for x in y %}{% endif %}", ErrorKind::SyntaxError, 1, nullptr},
      {"{% endfor %}", ErrorKind::SyntaxError, 1, nullptr},
      {"\n\n{% frobnicate %}", ErrorKind::SyntaxError, 3, nullptr},
      {"{{ 'unterminated }}", ErrorKind::SyntaxError, 1, nullptr},
      {"{# never closed", ErrorKind::SyntaxError, 1, nullptr},
      {"{% raw %}never closed", ErrorKind::SyntaxError, 1, nullptr},
      {"{{ (1 }}", ErrorKind::SyntaxError, 1, nullptr},
      {"{{ 1 ] }}", ErrorKind::SyntaxError, 1, nullptr},
      {"{% break %}", ErrorKind::SyntaxError, 1, nullptr},
      {"{% macro m(a=1, b) %}{% endmacro %}", ErrorKind::SyntaxError, 1, nullptr},
      {"{% set 1 = 2 %}", ErrorKind::SyntaxError, 1, nullptr},
      {"{% block a %}{% endblock %}{% block a %}{% endblock %}", ErrorKind::SyntaxError, 1,
       nullptr},
      {"{{ 340282366920938463463374607431768211456 }}", ErrorKind::SyntaxError, 1, nullptr},
      {"{{ 1 is defined is defined }}", ErrorKind::SyntaxError, 1, nullptr},
      // string escapes
      {"\n{{ '\\x4' }}", ErrorKind::BadEscape, 2, nullptr},
      {"{{ '\\uZZZZ' }}", ErrorKind::BadEscape, 1, nullptr},
      {"{{ '\\U00110000' }}", ErrorKind::BadEscape, 1, nullptr},
      {"{{ '\\ud800' }}", ErrorKind::BadEscape, 1, nullptr},
      // names that resolve to nothing
      {"\n{{ x | nosuchfilter }}", ErrorKind::UnknownFilter, 2, "nosuchfilter"},
      {"{% if false %}{% else %}\n{{ 1 | nosuchfilter }}{% endif %}", ErrorKind::UnknownFilter, 2,
       "nosuchfilter"},
      {"{{ 1 ~\n2 | nosuchfilter }}", ErrorKind::UnknownFilter, 2, "nosuchfilter"},
      {"{{ x is nosuchtest }}", ErrorKind::UnknownTest, 1, "nosuchtest"},
      {"{{ nosuchfunction() }}", ErrorKind::UnknownFunction, 1, "nosuchfunction"},
      {"{{ 'abc'.upper() }}", ErrorKind::UnknownMethod, 1, "string has no method named upper"},
      {"{{ [1].append(2) }}", ErrorKind::UnknownMethod, 1, "sequence has no method named append"},
      {"{% set d = {'a': 1} %}\n\n{{ d.get('a') }}", ErrorKind::UnknownMethod, 3,
       "map has no method named get"},
      // undefined values
      {"\n\n\n{{ missing.attr }}", ErrorKind::UndefinedError, 4, nullptr},
      {"{{ missing['k'] }}", ErrorKind::UndefinedError, 1, nullptr},
      {"{{ missing.attr.more }}", ErrorKind::UndefinedError, 1, nullptr},
      {"{{ missing + 1 }}", ErrorKind::UndefinedError, 1, nullptr},
      {"{{ missing < 1 }}", ErrorKind::UndefinedError, 1, nullptr},
      {"{{ missing.method() }}", ErrorKind::UndefinedError, 1, nullptr},
      // invalid operations
      {"{{ 1 + 'a' }}", ErrorKind::InvalidOperation, 1,
       "unsupported operand types for +: integer and string"},
      {"{{ 1 / 0 }}", ErrorKind::InvalidOperation, 1, "division by zero"},
      {"{{ 1 // 0 }}", ErrorKind::InvalidOperation, 1, "division by zero"},
      {"{{ 1 % 0 }}", ErrorKind::InvalidOperation, 1, "modulo by zero"},
      {"{{ 1.5 / 0 }}", ErrorKind::InvalidOperation, 1, "division by zero"},
      {"{{ 1 < 'a' }}", ErrorKind::InvalidOperation, 1, "cannot compare integer with string"},
      {"{{ 1 in 5 }}", ErrorKind::InvalidOperation, 1, nullptr},
      {"{{ 1 in 'abc' }}", ErrorKind::InvalidOperation, 1, nullptr},
      {"{% set x = 5 %}{{ x() }}", ErrorKind::InvalidOperation, 1, "integer is not callable"},
      {"{% for x in 5 %}{% endfor %}", ErrorKind::InvalidOperation, 1, "integer is not iterable"},
      {"{% set x = 1 %}{% set x.a = 2 %}", ErrorKind::InvalidOperation, 1, nullptr},
      {"{{ [1, 2][::0] }}", ErrorKind::InvalidOperation, 1, "slice step cannot be zero"},
      {"{% for x in [1] %}{{ loop(x) }}{% endfor %}", ErrorKind::InvalidOperation, 1, nullptr},
      {"{{ 170141183460469231731687303715884105727 + 1 }}", ErrorKind::InvalidOperation, 1,
       "integer overflow"},
      {"{{ 2 ** 127 }}", ErrorKind::InvalidOperation, 1, "integer overflow"},
      {"{{ -(-170141183460469231731687303715884105727 - 1) }}", ErrorKind::InvalidOperation, 1,
       "integer overflow"},
      {"{{ (-170141183460469231731687303715884105727 - 1) // -1 }}", ErrorKind::InvalidOperation, 1,
       "integer overflow"},
      {"{{ 12345678901234567890 * 98765432109876543210 }}", ErrorKind::InvalidOperation, 1,
       "integer overflow"},
      // map keys, unpacking, arguments, loading
      {"{{ {[1]: 2} }}", ErrorKind::NonKey, 1, nullptr},
      {"{% set a, b = [1] %}", ErrorKind::CannotUnpack, 1,
       "not enough values to unpack (expected 2, got 1)"},
      {"{% for a, b in [[1, 2, 3]] %}{% endfor %}", ErrorKind::CannotUnpack, 1,
       "too many values to unpack (expected 2, got 3)"},
      {"{% set a, b = 5 %}", ErrorKind::CannotUnpack, 1, nullptr},
      {"{% macro m(a) %}{% endmacro %}\n{{ m(1, 2) }}", ErrorKind::TooManyArguments, 2,
       "macro 'm' takes not more than 1 argument(s)"},
      {"{% macro m(a) %}{% endmacro %}{{ m(b=2) }}", ErrorKind::TooManyArguments, 1,
       "macro 'm' takes no keyword argument 'b'"},
      {"{% macro m() %}{% endmacro %}{% call m() %}x{% endcall %}", ErrorKind::TooManyArguments, 1,
       nullptr},
      {"{% for x in [1] %}{{ loop.cycle() }}{% endfor %}", ErrorKind::MissingArgument, 1, nullptr},
      {"{% include 'other.txt' %}", ErrorKind::TemplateNotFound, 1, "other.txt"},
      {"{% include 'other.txt' ignore missing %}", ErrorKind::TemplateNotFound, 1, "other.txt"},
      {"x\n{% import 'lib.txt' as lib %}", ErrorKind::TemplateNotFound, 2, "lib.txt"},
      {"{% from 'lib.txt' import m %}", ErrorKind::TemplateNotFound, 1, "lib.txt"},
      {"{% extends 'base.txt' %}", ErrorKind::TemplateNotFound, 1, "base.txt"},
      // an error inside a macro reports the line where it arose, not the call
      {"{% macro m() %}\n{{ missing.x }}\n{% endmacro %}\n\n{{ m() }}", ErrorKind::UndefinedError,
       2, nullptr},
  };
  // The environment is shared by all cases, with no templates loaded and no hooks set, so include,
  // import, from and extends always find nothing.
  for (const auto& c : cases) {
    // The source and the resulting display form go into each failure message, so a failing row can
    // be found at once.
    Error e = render_error(env, c.source, "dir/t.txt");
    EXPECT_EQ(e.kind(), c.kind) << c.source << " -> " << e.display();
    EXPECT_EQ(e.line(), c.line) << c.source << " -> " << e.display();
    // ASSERT here ends the whole test, because dereferencing an absent name on the next line would
    // be undefined.
    ASSERT_TRUE(e.template_name().has_value()) << c.source;
    EXPECT_EQ(*e.template_name(), "dir/t.txt");
    // Rows with a null detail check kind, line and name only, so the engine's wording may change
    // without breaking them.
    if (c.detail) {
      EXPECT_EQ(e.detail().value_or("<none>"), c.detail) << c.source;
      // The full form is built from its parts; for "{{ 1 / 0 }}" it must read "invalid operation:
      // division by zero (in dir/t.txt:1)".
      EXPECT_EQ(e.display(), std::string(kind_text(c.kind)) + ": " + c.detail +
                                 " (in dir/t.txt:" + std::to_string(c.line) + ")");
    }
  }
}

// Lines are counted through text, comments, strings and tags of every length, short and long.
TEST(EngineErrors, LineCountsEveryLineBreakBeforeTheError) {
  Environment env;
  // Line counts include values on either side of 32 and of 256, plus one far past them, to
  // exercise counting over both short and long runs.
  for (const std::size_t lines : {0, 1, 2, 30, 31, 32, 33, 254, 255, 256, 600}) {
    // Width 0 makes each text line a bare newline; 300 makes long lines, so the count cannot
    // depend on line length.
    for (const std::size_t width : {0, 1, 7, 64, 300}) {
      const std::string text_line = std::string(width, 'x') + "\n";
      std::string text;
      for (std::size_t i = 0; i < lines; ++i) text += text_line;
      // The same newlines are placed in plain text, inside a comment, inside a string literal, and
      // after a tag whose own body spans lines; the error always comes last.
      const std::string sources[] = {
          text + "{{ missing.x }}",
          "{# " + text + " #}{{ missing.x }}",
          "{{ '" + text + "' ~ missing.x }}",
          "{%\n set a = 1\n%}" + text + "{{ missing.x }}",
      };
      // Only the fourth form adds newlines of its own: "{%\n set a = 1\n%}" holds two.
      const std::size_t extra[] = {0, 0, 0, 2};
      for (std::size_t k = 0; k < std::size(sources); ++k) {
        // The expected line is the number of newlines before the error plus one; for 30 lines in
        // the tag form that is 30 + 2 + 1 = 33.
        EXPECT_EQ(render_error(env, sources[k], "t.txt").line(), lines + extra[k] + 1)
            << "lines " << lines << " width " << width << " form " << k;
      }
    }
  }
}

TEST(EngineErrors, UnknownFilterInsideAnUntakenBranchIsNoError) {
  // As in Jinja2: inside an if, an unknown filter fails only when reached.
  Environment env;
  // The filter name is only looked up if the branch runs, so the false branch renders nothing and
  // "ok" follows.
  auto r = env.render_named_str("t", "{% if false %}{{ 1 | nosuchfilter }}{% endif %}ok", {});
  // On failure the error's display form is shown, which names the kind and line.
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, "ok");
}

TEST(EngineErrors, JsonEscapingOfAnUnserializableValue) {
  Environment env;
  // The callback ignores the template name and always picks JSON escaping, so every output
  // expression goes through JSON formatting.
  env.set_auto_escape_callback([](std::string_view) {
    EscapeChoice c;
    c.kind = EscapeChoice::Kind::Json;
    return c;
  });
  Error e = render_error(env, "ok\n{{ {none: 1} }}", "t.json");
  // The kind text and the engine's detail come first, then the template name and line the engine
  // attached.
  EXPECT_EQ(e.display(), "could not serialize to value: unable to format to JSON (in t.json:2)");
}

// A hook returns only a kind and a detail; the engine must add the template name and line of the
// expression that called it.
TEST(EngineErrors, FailuresOfHooksCarryTheirLine) {
  Environment env;
  // This formatter writes each value's display form and fails only for none, so earlier output
  // expressions still succeed.
  env.set_formatter([](Output& out, State&, const Value& v) -> Result<void> {
    if (v.is_none()) return korvel::engine::fail(ErrorKind::WriteFailure, "formatting failed");
    return out.write(v.to_display());
  });
  // The filter fails for any input, so any use of it in a template is an error.
  env.add_filter("boom", [](State&, std::span<const Value>, const Kwargs&) -> Result<Value> {
    return korvel::engine::fail(ErrorKind::InvalidOperation, "value is not a string");
  });
  EXPECT_EQ(render_error(env, "{{ 1 }}\n{{ none }}", "t").display(),
            "failed to write output: formatting failed (in t:2)");
  EXPECT_EQ(render_error(env, "\n\n{{ 1 | boom }}", "t").display(),
            "invalid operation: value is not a string (in t:3)");
}

// A callback installed for unknown methods can either produce a value or refuse; a refusal becomes
// the render's error.
TEST(EngineErrors, UnknownMethodCallbackDecides) {
  Environment env;
  env.set_unknown_method_callback([](State&, const Value& v, std::string_view method,
                                     std::span<const Value> args) -> Result<Value> {
    // Handles only "get" on a map with exactly one argument, by looking up that argument as a key.
    if (method == "get" && v.is_map() && args.size() == 1) return v.get_item(args[0]);
    // Everything else is refused with the kind alone, leaving the detail to the engine.
    return korvel::engine::fail(ErrorKind::UnknownMethod);
  });
  json::Object ctx;
  json::Object m;
  m["k"] = "v";
  ctx["m"] = m;
  // m.get('k') finds "v"; m.get('x') looks up a key the map does not have.
  auto ok = env.render_named_str("t", "{{ m.get('k') }}[{{ m.get('x') }}]", ctx);
  ASSERT_TRUE(ok) << ok.error().display();
  // The missing key renders as nothing, which the brackets make visible as "[]".
  EXPECT_EQ(*ok, "v[]");
  // A refusal without a detail gets the engine's detail.
  auto bad = env.render_named_str("t", "{{ m.get() }}", ctx);
  // No argument means the callback's one-argument test fails, so it refuses.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "unknown method: map has no method named get (in t:1)");
}

// Output counts bytes against a bound given at construction and rejects a write that would pass
// it.
TEST(EngineErrors, OutputRefusesWritesPastItsBound) {
  std::string buffer;
  // The bound is 8 bytes, with the text collected in buffer.
  Output out(buffer, 8);
  ASSERT_TRUE(out.write("12345"));
  // 5 bytes are already written, and 4 more would make 9, past the bound of 8.
  auto r = out.write("6789");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::WriteFailure);
  // The refused write leaves the buffer untouched: no part of "6789" is appended, not even the
  // part that would fit.
  EXPECT_EQ(buffer, "12345");
}

}  // namespace
