// Strict undefined values: every use of an undefined value that strict mode refuses fails with
// the variable's name and the line, the uses meant for optional variables still work, and with
// strict mode off the same templates render as before.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "korvel/engine/environment.hpp"
#include "korvel/json/value.hpp"
#include "korvel/renderer/renderer.hpp"

namespace {

namespace json = korvel::json;

// The rendered text, or "<error: message>".
std::string render(std::string_view source, bool strict) {
  // Triple braces serve as output delimiters, with TOML escaping. The template name set below is
  // the one that every expected error message quotes.
  auto renderer =
      korvel::Renderer::with_delimiters_and_escape_mode("{{{", "}}}", korvel::EscapeMode::Toml);
  // A failed construction yields a marker string, so the comparison fails instead of dereferencing
  // an empty result.
  if (!renderer) return "<no renderer>";
  // The flag is set on each call, so one source can be rendered both ways.
  renderer->set_strict_variables(strict);
  // The context holds only these three keys. Misspelled names in the cases, such as "verison",
  // "stepz", "setings" and "nmae", are absent, so they read as undefined.
  const json::Object context{{"version", json::Value("1.4")},
                             {"steps", json::Value(json::Array{json::Value("a")})},
                             {"settings", json::Value(json::Object{{"k", json::Value("v")}})}};
  const auto out = renderer->render_named("t.formula.toml.j2", source, context);
  // Errors become text so that each test compares the whole message, including the name and the
  // line.
  return out ? *out : "<error: " + out.error().message() + ">";
}

struct Refused {
  const char* what;
  const char* source;   // the use sits on line 2
  const char* lenient;  // what the template renders with strict mode off
  const char* name;     // the expression the strict error names
};

TEST(StrictUndefined, EveryRefusedUseNamesTheValueAndTheLine) {
  const Refused cases[] = {
      {"printed", "x\n{{{ verison }}}", "x\n", "verison"},
      {"printed from a map", "x\n{{{ settings.nmae }}}", "x\n", "settings.nmae"},
      {"printed by key", "x\n{{{ settings[\"nmae\"] }}}", "x\n", "settings[\"nmae\"]"},
      {"printed by index", "x\n{{{ steps[3] }}}", "x\n", "steps[3]"},
      {"printed as a loop's item", "x\n{% for s in stepz %}{{{ s }}}{% endfor %}", "x\n", "stepz"},
      {"joined with ~", "x\n{{{ \"v\" ~ verison }}}", "x\nv", "verison"},
      {"formatted with %", "x\n{{{ \"v%s\" % verison }}}", "x\nv", "verison"},
      {"compared for equality", "x\n{{{ verison == \"1.4\" }}}", "x\nfalse", "verison"},
      {"compared on the right", "x\n{% if \"1.4\" != verison %}y{% endif %}", "x\ny", "verison"},
      {"tested for membership", "x\n{{{ \"a\" in stepz }}}", "x\nfalse", "stepz"},
      {"upper-cased", "x\n{{{ verison | upper }}}", "x\n", "verison"},
      {"given to a safety filter", "x\n{{{ verison | yaml_safe }}}", "<lenient error>", "verison"},
      {"counted", "x\n{{{ stepz | length }}}", "x\n0", "stepz"},
      {"a macro parameter not passed", "x\n{% macro m(a) %}{{{ a }}}{% endmacro %}{{{ m() }}}",
       "x\n", "a"},
      {"the taken branch of an inline if", "x\n{{{ verison if true }}}", "x\n", "verison"},
      // Looking into an undefined value fails either way; strict mode names it.
      {"an attribute of it", "x\n{{{ setings.k }}}", "<lenient error>", "setings"},
      {"an item of it", "x\n{{{ setings[\"k\"] }}}", "<lenient error>", "setings"},
      {"a method of it", "x\n{{{ setings.get(\"k\") }}}", "<lenient error>", "setings"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string lenient = render(c.source, false);
    if (std::string_view(c.lenient) != "<lenient error>") {
      EXPECT_EQ(lenient, c.lenient);
    } else {
      // Only the prefix is checked, because the lenient message is not pinned down here.
      EXPECT_TRUE(lenient.starts_with("<error: ")) << lenient;
    }
    EXPECT_EQ(render(c.source, true), std::string("<error: undefined value: '") + c.name +
                                          "' is undefined (in t.formula.toml.j2:2)>");
  }
}

// Arithmetic on an undefined value fails in both modes, but only strict mode adds the name. That
// holds whether the value is a left operand, the operand of unary minus or a right operand.
TEST(StrictUndefined, ArithmeticAlreadyFailsAndNowNamesTheValue) {
  EXPECT_EQ(render("{{{ count + 1 }}}", false),
            "<error: undefined value (in t.formula.toml.j2:1)>");
  EXPECT_EQ(render("{{{ count + 1 }}}", true),
            "<error: undefined value: 'count' is undefined (in t.formula.toml.j2:1)>");
  EXPECT_EQ(render("{{{ -count }}}", true),
            "<error: undefined value: 'count' is undefined (in t.formula.toml.j2:1)>");
  EXPECT_EQ(render("{{{ 2 * count }}}", true),
            "<error: undefined value: 'count' is undefined (in t.formula.toml.j2:1)>");
}

// What optional variables need keeps working: the same output with strict mode on and off.
TEST(StrictUndefined, OptionalVariablesStillWork) {
  // Each of these sources tests, defaults, guards or looks up an optional value instead of using
  // it directly. The last case checks that defined values render normally: "1.4", "v" and "a"
  // joined.
  const std::pair<const char*, const char*> cases[] = {
      {"{% if notes %}n{% else %}none{% endif %}", "none"},
      {"{% if not notes %}none{% endif %}", "none"},
      {"{% if notes and notes.x %}n{% endif %}.", "."},
      {"{{{ notes is defined }}}/{{{ notes is undefined }}}", "false/true"},
      {"{{{ notes | default(\"-\") }}}/{{{ notes | d(\"+\") }}}", "-/+"},
      {"{{{ settings.get(\"nmae\", \"fb\") }}}", "fb"},
      {"{% set n = notes %}{{{ n is defined }}}", "false"},
      {"{{{ \"a\" if notes }}}.", "."},  // an inline if without else: no variable of its own
      {"{% for s in steps %}{{{ s }}}{{{ \",\" if not loop.last }}}{% endfor %}", "a"},
      {"{{{ version }}}{{{ settings.k }}}{{{ steps[0] }}}", "1.4va"},
  };
  // The expected text must match in both modes, so strict mode changes nothing here.
  for (const auto& [source, expected] : cases) {
    EXPECT_EQ(render(source, false), expected) << source;
    EXPECT_EQ(render(source, true), expected) << source;
  }
}

TEST(StrictUndefined, EnvironmentSettingIsOffByDefaultAndCopiedWithIt) {
  korvel::engine::Environment env;
  EXPECT_FALSE(env.strict_undefined());
  env.set_strict_undefined(true);
  // The copy keeps the strict flag set at copy time; turning the flag off on the original
  // afterwards leaves the copy strict.
  const korvel::engine::Environment copy = env;
  env.set_strict_undefined(false);
  EXPECT_TRUE(copy.strict_undefined());
  EXPECT_FALSE(env.strict_undefined());
  const auto out = copy.render_named_str("n", "{{ missing }}", {});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().display(), "undefined value: 'missing' is undefined (in n:1)");
  // With the flag off, an undefined variable renders as an empty string rather than failing.
  EXPECT_EQ(env.render_named_str("n", "{{ missing }}", {}).value_or("<error>"), "");
}

}  // namespace
